#include "astro/Galactic.h"

#include "astro/Angles.h"
#include "astro/Sidereal.h"

#include <algorithm>
#include <cmath>

namespace {

using angles::degree;
// The north galactic pole in J2000 coordinates (IAU, as Hipparcos gives it).
constexpr double poleRa = 192.85948 * degree;
constexpr double poleDec = 27.12825 * degree;

} // namespace

double ZenithGalacticLatitude(const TGeoPosition& Position, TUtcTime Moment)
{
    // The zenith's right ascension is the local sidereal time and its
    // declination the latitude. They are of the date, taken here as J2000's:
    // precession moves them by under half a degree this century, far less
    // than the Milky Way's glow changes over.
    const double ra = (MeanSiderealDegrees(Moment) + Position.Longitude) * degree;
    const double dec = Position.Latitude * degree;
    const double sinB = std::sin(dec) * std::sin(poleDec) +
                        std::cos(dec) * std::cos(poleDec) * std::cos(ra - poleRa);
    return std::asin(std::clamp(sinB, -1.0, 1.0)) / degree;
}
