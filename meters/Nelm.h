#pragma once

// The theoretical naked-eye limiting magnitude for a sky brightness in
// magnitudes per square arc second:
//   NELM = 7.93 - 5 * log10(10^(4.316 - 0.2 * brightness) + 1)
// It has no range limit: 0.0 gives about -13.7.
double nelmFromBrightness(double brightness);
