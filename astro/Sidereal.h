#pragma once

#include "reading/Reading.h"

// Greenwich mean sidereal time at a moment, in degrees from 0 to 360 (IAU
// 1982, as Meeus gives it). The apparent time differs from it by at most a
// second of time, far below what the sky's brightness asks for.
double MeanSiderealDegrees(TUtcTime Moment);
