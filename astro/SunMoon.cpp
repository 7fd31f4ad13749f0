#include "astro/SunMoon.h"

#include "astro/Angles.h"

#include <libnova/libnova.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

using std::chrono::milliseconds;

using angles::degree;
using angles::horizonRefraction;
using angles::pi;
constexpr double kmPerAu = 149597870.7;
constexpr double unixEpochJd = 2440587.5;
constexpr double j2000Jd = 2451545.0;
// Mean obliquity of the ecliptic at J2000.0, the frame libnova's series give.
constexpr double j2000Obliquity = 23.4392911;
// Constant of aberration, in degrees at 1 au.
constexpr double aberrationAt1Au = 20.4898 / 3600;
// The smallest ELP 2000-82B terms taken, in degrees: the series' full length
// costs ten times as much for a gain of a few thousandths of a degree.
constexpr double lunarSeriesPrecision = 0.00001;

// libnova keeps results of its last call in static variables (nutation, the
// Earth's VSOP87 terms), so no two threads may be inside it at once.
std::mutex libnovaMutex;

double julianDay(TUtcTime moment)
{
    return unixEpochJd + static_cast<double>(moment.time_since_epoch().count()) / 86400000.0;
}

// Terrestrial minus universal time, in seconds. libnova's own table is good
// up to 2000 but extrapolates badly after it (about 55 s too much by 2016),
// so from 2000 on this takes the polynomials of Espenak and Meeus (NASA,
// "Polynomial expressions for Delta T"), within a few seconds of the values
// observed since.
double deltaTSeconds(double jd)
{
    const double year = 2000.0 + (jd - j2000Jd) / 365.25;
    if (year < 2000)
        return ln_get_dynamical_time_diff(jd);
    if (year < 2050) {
        const double t = year - 2000;
        return 62.92 + 0.32217 * t + 0.005589 * t * t;
    }
    const double u = (year - 1820) / 100;
    if (year < 2150)
        return -20 + 32 * u * u - 0.5628 * (2150 - year);
    return -20 + 32 * u * u;
}

struct Equatorial {
    double ra = 0;  // degrees
    double dec = 0; // degrees
};

Equatorial fromEcliptic(double longitude, double latitude, double obliquity)
{
    const double l = longitude * degree;
    const double b = latitude * degree;
    const double e = obliquity * degree;
    double ra = std::atan2(std::sin(l) * std::cos(e) - std::tan(b) * std::sin(e), std::cos(l));
    if (ra < 0)
        ra += 2 * pi;
    const double dec =
        std::asin(std::sin(b) * std::cos(e) + std::cos(b) * std::sin(e) * std::sin(l));
    return {ra / degree, dec / degree};
}

void toEcliptic(const Equatorial& equatorial, double obliquity, double& longitude, double& latitude)
{
    const double a = equatorial.ra * degree;
    const double d = equatorial.dec * degree;
    const double e = obliquity * degree;
    longitude =
        std::atan2(std::sin(a) * std::cos(e) + std::tan(d) * std::sin(e), std::cos(a)) / degree;
    latitude =
        std::asin(std::sin(d) * std::cos(e) - std::cos(d) * std::sin(e) * std::sin(a)) / degree;
}

// The apparent place of date of a body that libnova gives in ecliptic
// coordinates of J2000.0: precession to the date, nutation, and the shift in
// longitude for aberration.
Equatorial apparentOfDate(const ln_lnlat_posn& j2000, double jde, double aberration)
{
    const Equatorial mean2000 = fromEcliptic(j2000.lng, j2000.lat, j2000Obliquity);
    ln_equ_posn from{mean2000.ra, mean2000.dec};
    ln_equ_posn meanOfDate{};
    ln_get_equ_prec(&from, jde, &meanOfDate);

    ln_nutation nutation{};
    ln_get_nutation(jde, &nutation);
    double longitude = 0;
    double latitude = 0;
    toEcliptic({meanOfDate.ra, meanOfDate.dec}, nutation.ecliptic, longitude, latitude);
    longitude += nutation.longitude + aberration;
    return fromEcliptic(longitude, latitude, nutation.ecliptic + nutation.obliquity);
}

// Altitude of the centre of a body at a given distance, from the site, with
// the parallax for that distance.
double topocentricAltitude(const Equatorial& place, double distanceAu, const TGeoPosition& position,
                           double jd)
{
    ln_lnlat_posn observer{position.Longitude, position.Latitude};
    ln_equ_posn geocentric{place.ra, place.dec};
    ln_equ_posn parallax{};
    ln_get_parallax(&geocentric, distanceAu, &observer, position.Elevation, jd, &parallax);
    ln_equ_posn topocentric{geocentric.ra + parallax.ra, geocentric.dec + parallax.dec};
    ln_hrz_posn horizontal{};
    ln_get_hrz_from_equ_sidereal_time(&topocentric, &observer, ln_get_apparent_sidereal_time(jd),
                                      &horizontal);
    return horizontal.alt;
}

struct Moment {
    double jd = 0;
    double jde = 0;
};

Moment momentOf(TUtcTime time)
{
    const double jd = julianDay(time);
    return {jd, jd + deltaTSeconds(jd) / 86400};
}

// The callers hold libnovaMutex.
double sunAltitude(const TGeoPosition& position, const Moment& at)
{
    ln_lnlat_posn ecliptic{};
    ln_get_solar_ecl_coords(at.jde, &ecliptic);
    const double distanceAu = ln_get_earth_solar_dist(at.jde);
    const Equatorial place = apparentOfDate(ecliptic, at.jde, -aberrationAt1Au / distanceAu);
    return topocentricAltitude(place, distanceAu, position, at.jd);
}

double moonAltitude(const TGeoPosition& position, const Moment& at)
{
    ln_lnlat_posn ecliptic{};
    ln_get_lunar_ecl_coords(at.jde, &ecliptic, lunarSeriesPrecision);
    // The Moon moves along with the Earth; its light-time is about a second.
    const Equatorial place = apparentOfDate(ecliptic, at.jde, 0);
    return topocentricAltitude(place, ln_get_lunar_earth_dist(at.jde) / kmPerAu, position, at.jd);
}

bool moonUp(double moonAltitude, const Moment& at)
{
    const double semidiameter = ln_get_lunar_sdiam(at.jde) / 3600;
    return moonAltitude > -(horizonRefraction + semidiameter);
}

// Splits [from, to] into the spans over which classify gives one value.
// Samples every step and, where two samples differ, halves the interval down
// to a second to find the change; so a class that lasts less than a step
// between two samples of another class can go unseen (the Sun or the Moon
// grazing a boundary).
template <typename Class, typename Classify>
std::vector<std::pair<Class, TTimeSpan>> spans(TUtcTime from, TUtcTime to, milliseconds step,
                                               Classify classify)
{
    std::vector<std::pair<Class, TTimeSpan>> result;
    if (to <= from)
        return result;
    TUtcTime begin = from;
    Class current = classify(from);
    TUtcTime sampled = from;
    while (sampled < to) {
        const TUtcTime next = std::min(to, sampled + step);
        Class at = classify(next);
        TUtcTime low = sampled;
        while (at != current) {
            // The first moment in (low, next] of another class than current.
            TUtcTime high = next;
            while (high - low > std::chrono::seconds(1)) {
                const TUtcTime middle = low + (high - low) / 2;
                if (classify(middle) == current)
                    low = middle;
                else
                    high = middle;
            }
            result.push_back({current, {begin, high}});
            begin = high;
            current = classify(high);
            low = high;
        }
        sampled = next;
    }
    result.push_back({current, {begin, to}});
    return result;
}

constexpr milliseconds sampleStep = std::chrono::minutes(5);

} // namespace

const char* TwilightName(TTwilight Twilight)
{
    switch (Twilight) {
    case TTwilight::Day:
        return "day";
    case TTwilight::Civil:
        return "civil";
    case TTwilight::Nautical:
        return "nautical";
    case TTwilight::Astronomical:
        return "astronomical";
    case TTwilight::Night:
        return "night";
    }
    return "night";
}

TTwilight TwilightFor(double SunAltitude)
{
    if (SunAltitude > SunriseAltitude)
        return TTwilight::Day;
    if (SunAltitude >= -6)
        return TTwilight::Civil;
    if (SunAltitude >= -12)
        return TTwilight::Nautical;
    if (SunAltitude >= -18)
        return TTwilight::Astronomical;
    return TTwilight::Night;
}

double SunAltitude(const TGeoPosition& Position, TUtcTime Moment)
{
    const std::lock_guard lock(libnovaMutex);
    return sunAltitude(Position, momentOf(Moment));
}

double MoonAltitude(const TGeoPosition& Position, TUtcTime Moment)
{
    const std::lock_guard lock(libnovaMutex);
    return moonAltitude(Position, momentOf(Moment));
}

TSkyState SkyAt(const TGeoPosition& Position, TUtcTime Moment)
{
    const std::lock_guard lock(libnovaMutex);
    const auto at = momentOf(Moment);
    TSkyState sky;
    sky.SunAltitude = sunAltitude(Position, at);
    sky.MoonAltitude = moonAltitude(Position, at);
    sky.MoonPhaseAngle = ln_get_lunar_phase(at.jde);
    sky.MoonIllumination = ln_get_lunar_disk(at.jde);
    sky.Twilight = TwilightFor(sky.SunAltitude);
    sky.MoonUp = moonUp(sky.MoonAltitude, at);
    return sky;
}

void GeocentricPlaces(TUtcTime Moment, TApparentPlace& Sun, TApparentPlace& Moon)
{
    const std::lock_guard lock(libnovaMutex);
    const auto at = momentOf(Moment);
    ln_lnlat_posn ecliptic{};
    ln_get_solar_ecl_coords(at.jde, &ecliptic);
    const double sunDistanceAu = ln_get_earth_solar_dist(at.jde);
    const Equatorial sun = apparentOfDate(ecliptic, at.jde, -aberrationAt1Au / sunDistanceAu);
    Sun = {sun.ra, sun.dec, sunDistanceAu * kmPerAu};
    ln_get_lunar_ecl_coords(at.jde, &ecliptic, lunarSeriesPrecision);
    const Equatorial moon = apparentOfDate(ecliptic, at.jde, 0);
    Moon = {moon.ra, moon.dec, ln_get_lunar_earth_dist(at.jde)};
}

std::vector<TTwilightPeriod> TwilightPeriods(const TGeoPosition& Position, TUtcTime From,
                                             TUtcTime To)
{
    const auto classes = spans<TTwilight>(From, To, sampleStep, [&](TUtcTime moment) {
        return TwilightFor(SunAltitude(Position, moment));
    });
    std::vector<TTwilightPeriod> periods;
    periods.reserve(classes.size());
    for (const auto& [twilight, span] : classes)
        periods.push_back({span.Begin, span.End, twilight});
    return periods;
}

std::vector<TTimeSpan> MoonUpPeriods(const TGeoPosition& Position, TUtcTime From, TUtcTime To)
{
    const auto states = spans<bool>(From, To, sampleStep, [&](TUtcTime moment) {
        const std::lock_guard lock(libnovaMutex);
        const auto at = momentOf(moment);
        return moonUp(moonAltitude(Position, at), at);
    });
    std::vector<TTimeSpan> periods;
    for (const auto& [up, span] : states) {
        if (up)
            periods.push_back(span);
    }
    return periods;
}
