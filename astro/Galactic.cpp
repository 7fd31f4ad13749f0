#include "astro/Galactic.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180;
constexpr double unixEpochJd = 2440587.5;
constexpr double j2000Jd = 2451545.0;
// The north galactic pole in J2000 coordinates (IAU, as Hipparcos gives it).
constexpr double poleRa = 192.85948 * degree;
constexpr double poleDec = 27.12825 * degree;

// Greenwich mean sidereal time in degrees (IAU 1982, as Meeus gives it).
double meanSiderealDegrees(double jd)
{
    const double t = (jd - j2000Jd) / 36525;
    const double theta = 280.46061837 + 360.98564736629 * (jd - j2000Jd) + 0.000387933 * t * t -
                         t * t * t / 38710000;
    return std::fmod(std::fmod(theta, 360) + 360, 360);
}

} // namespace

double ZenithGalacticLatitude(const TGeoPosition& Position, TUtcTime Moment)
{
    const double jd =
        unixEpochJd + static_cast<double>(Moment.time_since_epoch().count()) / 86400000.0;
    // The zenith's right ascension is the local sidereal time and its
    // declination the latitude. They are of the date, taken here as J2000's:
    // precession moves them by under half a degree this century, far less
    // than the Milky Way's glow changes over.
    const double ra = (meanSiderealDegrees(jd) + Position.Longitude) * degree;
    const double dec = Position.Latitude * degree;
    const double sinB = std::sin(dec) * std::sin(poleDec) +
                        std::cos(dec) * std::cos(poleDec) * std::cos(ra - poleRa);
    return std::asin(std::clamp(sinB, -1.0, 1.0)) / degree;
}
