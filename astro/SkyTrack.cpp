/*
 * Gives the Sun's and Moon's altitudes and the Moon's phase for one site, from places cached at
 * fixed three-hour nodes. At and SunAltitudeAt go through placesAt, which fetches the two nodes
 * around the moment from node() and interpolates; altitudeOf then applies the sidereal time.
 * Queries fill and trim FNodes, so one object must not be used by two threads at once without a
 * lock.
 */
#include "astro/SkyTrack.h"

#include "astro/Angles.h"
#include "astro/Sidereal.h"
#include "platform/FloorDiv.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::milliseconds;

using angles::degree;
using angles::horizonRefraction;
constexpr double earthRadiusKm = 6378.14;
constexpr double moonRadiusKm = 1737.4;

constexpr long long NodeMs = 3LL * 3600 * 1000;

TApparentPlace between(const TApparentPlace& a, const TApparentPlace& b, double f)
{
    // Right ascension wraps at 360, so the step takes the shorter way round: from 359 to 1 it is
    // 2, not -358, and halfway gives 0.
    double step = b.RightAscension - a.RightAscension;
    if (step > 180)
        step -= 360;
    else if (step < -180)
        step += 360;
    TApparentPlace place;
    place.RightAscension = std::fmod(a.RightAscension + f * step + 360, 360);
    place.Declination = a.Declination + f * (b.Declination - a.Declination);
    place.DistanceKm = a.DistanceKm + f * (b.DistanceKm - a.DistanceKm);
    return place;
}

// The altitude of a body's centre from the site: geocentric from the hour
// angle, then lowered by the parallax of its distance.
double altitudeOf(const TApparentPlace& place, const TGeoPosition& site, double sidereal)
{
    const double hourAngle = (sidereal + site.Longitude - place.RightAscension) * degree;
    const double latitude = site.Latitude * degree;
    const double declination = place.Declination * degree;
    const double geocentric =
        std::asin(std::sin(latitude) * std::sin(declination) +
                  std::cos(latitude) * std::cos(declination) * std::cos(hourAngle));
    // At a Moon distance of 384400 km this is about 0.95 degrees, taken off in full at the horizon
    // and not at all at the zenith.
    const double parallax = std::asin(earthRadiusKm / place.DistanceKm);
    return (geocentric - std::asin(std::sin(parallax) * std::cos(geocentric))) / degree;
}

} // namespace

TSkyTrack::TSkyTrack(const TGeoPosition& Position)
    : FPosition(Position)
{}

// Trimming runs before the lookup, so it cannot erase the node being returned. Nodes ahead of
// Index are kept.
const TSkyTrack::TNode& TSkyTrack::node(long long Index)
{
    // Moments mostly come in order: the nodes well behind them go.
    while (FNodes.size() > 8 && FNodes.begin()->first < Index - 2)
        FNodes.erase(FNodes.begin());
    auto found = FNodes.find(Index);
    if (found == FNodes.end()) {
        TNode node;
        GeocentricPlaces(TUtcTime(milliseconds(Index * NodeMs)), node.Sun, node.Moon);
        found = FNodes.emplace(Index, node).first;
    }
    return found->second;
}

TSkyTrack::TNode TSkyTrack::placesAt(TUtcTime Moment)
{
    const long long ms = Moment.time_since_epoch().count();
    // Rounding down keeps f from 0 to below 1 before 1970 as well: ms = -3600000 gives index -1
    // and f = 2/3.
    const long long index = floorDiv(ms, NodeMs);
    const double f = static_cast<double>(ms - index * NodeMs) / static_cast<double>(NodeMs);
    // A copy, so it does not depend on what the next call erases.
    const TNode a = node(index);
    const TNode& b = node(index + 1);
    return {between(a.Sun, b.Sun, f), between(a.Moon, b.Moon, f)};
}

double TSkyTrack::SunAltitudeAt(TUtcTime Moment)
{
    return altitudeOf(placesAt(Moment).Sun, FPosition, MeanSiderealDegrees(Moment));
}

TSkyState TSkyTrack::At(TUtcTime Moment)
{
    const TNode places = placesAt(Moment);
    const double sidereal = MeanSiderealDegrees(Moment);
    TSkyState sky;
    sky.SunAltitude = altitudeOf(places.Sun, FPosition, sidereal);
    sky.MoonAltitude = altitudeOf(places.Moon, FPosition, sidereal);
    sky.Twilight = TwilightFor(sky.SunAltitude);

    // The phase angle from the elongation (Meeus, chapter 48).
    const double sunDec = places.Sun.Declination * degree;
    const double moonDec = places.Moon.Declination * degree;
    // Rounding can push the cosine just past 1, where acos would give NaN.
    const double elongation = std::acos(std::clamp(
        std::sin(sunDec) * std::sin(moonDec) +
            std::cos(sunDec) * std::cos(moonDec) *
                std::cos((places.Sun.RightAscension - places.Moon.RightAscension) * degree),
        -1.0, 1.0));
    // atan2 keeps the full range: at elongation 0 the phase is 180 degrees and the lit fraction 0,
    // at elongation 180 they are 0 and 1.
    const double phase =
        std::atan2(places.Sun.DistanceKm * std::sin(elongation),
                   places.Moon.DistanceKm - places.Sun.DistanceKm * std::cos(elongation));
    sky.MoonPhaseAngle = phase / degree;
    sky.MoonIllumination = (1 + std::cos(phase)) / 2;
    const double semidiameter = std::asin(moonRadiusKm / places.Moon.DistanceKm) / degree;
    // The Moon counts as up while its upper edge, raised by refraction, is above the horizon, so
    // its centre may be below it.
    sky.MoonUp = sky.MoonAltitude > -(horizonRefraction + semidiameter);
    return sky;
}
