/*
 * Counts days since J2000 from a UTC moment and evaluates a cubic in them for the angle.
 */
#include "astro/Sidereal.h"

#include <cmath>

double MeanSiderealDegrees(TUtcTime Moment)
{
    constexpr double unixEpochJd = 2440587.5;
    constexpr double j2000Jd = 2451545.0;
    const double jd =
        unixEpochJd + static_cast<double>(Moment.time_since_epoch().count()) / 86400000.0;
    const double t = (jd - j2000Jd) / 36525;
    const double theta = 280.46061837 + 360.98564736629 * (jd - j2000Jd) + 0.000387933 * t * t -
                         t * t * t / 38710000;
    // fmod keeps the sign, so -30 becomes 330.
    return std::fmod(std::fmod(theta, 360) + 360, 360);
}
