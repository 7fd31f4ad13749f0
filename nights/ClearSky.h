#pragma once

#include "reading/Reading.h"

#include <chrono>
#include <optional>
#include <vector>

// Whether the sky was clear at each reading of one meter's series, told from
// how smoothly the brightness runs around it.
//
// The method is the one dark-sky networks run over their archives: a
// second-order polynomial in time is fitted by least squares to the readings
// within 45 minutes either side, and the reading is judged clear when the
// residuals' sum of squares is at most 0.009 mag² (for the 19 readings that
// window holds at one reading every 5 minutes). It was chosen over the
// others published (a threshold on the night's brightness against the
// site's clear-sky model, a camera or an infrared sky thermometer beside the
// meter) because it needs nothing but the meter's own series: a clear sky
// changes slowly and smoothly (twilight's tail, the Moon, the Milky Way
// turning overhead), a cloudy one jumps by tenths of a magnitude within
// minutes, at a dark site and under light pollution alike.
//
// A reading is judged by every window that holds it, not only by the one
// around it: it is clear when one of them fits, and its cloud measure is the
// smallest of theirs. Judged by its own window alone, the clear sky within 45
// minutes of a cloud bank's edge would count as cloudy, an hour and a half
// lost to each bank. Windows of ±20 minutes are fitted beside those of ±45,
// so that a clear spell of less than an hour and a half between two banks
// is seen too.
//
// For other intervals the window stays ±45 minutes and the sum of squares
// is scaled to the 19-reading window by its degrees of freedom: the cloud
// measure is RSS × 16 / (n − 3), so the same threshold holds at one reading
// a minute or every ten.
struct TClearSkyOptions {
    std::chrono::minutes HalfWindow{45};
    // Windows of this half width too (of at least seven readings), so that
    // a clear spell shorter than the long window between two banks is still
    // seen. None when zero.
    std::chrono::minutes ShortHalfWindow{20};
    double Threshold = 0.009; // mag², of the cloud measure
    // Readings with the Sun higher than this are not judged, nor used to
    // judge others: the twilight's steep brightening is no cloud. The
    // astronomical night, whose readings the night's summary counts.
    double DarkestSunAltitude = -18;
    // The share of the readings that the window would hold at the series'
    // usual interval that must be there, with two on each side.
    double MinCoverage = 0.6;
};

struct TCloudJudgement {
    std::optional<double> Measure; // mag², see above
    std::optional<bool> Clear;     // nothing where it cannot be told
};

// One judgement a reading, in the order given. Times in increasing order;
// the three series of the same length.
std::vector<TCloudJudgement> JudgeClouds(const std::vector<TUtcTime>& Times,
                                         const std::vector<double>& Brightness,
                                         const std::vector<double>& SunAltitude,
                                         const TClearSkyOptions& Options = {});
