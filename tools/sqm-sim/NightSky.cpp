#include "tools/sqm-sim/NightSky.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

namespace sqmsim {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180;

double sinDeg(double x)
{
    return std::sin(x * degree);
}

double cosDeg(double x)
{
    return std::cos(x * degree);
}

// Days since 2000-01-01 12:00 UT.
double daysSinceJ2000(double unixSeconds)
{
    return unixSeconds / 86400.0 - 10957.5;
}

struct SkyPlace {
    double ra = 0;        // degrees
    double dec = 0;       // degrees
    double longitude = 0; // ecliptic, degrees
    double latitude = 0;  // ecliptic, degrees
};

SkyPlace fromEcliptic(double longitude, double latitude, double obliquity)
{
    SkyPlace place;
    place.longitude = longitude;
    place.latitude = latitude;
    const double x = cosDeg(latitude) * cosDeg(longitude);
    const double y = cosDeg(latitude) * sinDeg(longitude) * cosDeg(obliquity) -
                     sinDeg(latitude) * sinDeg(obliquity);
    const double z = cosDeg(latitude) * sinDeg(longitude) * sinDeg(obliquity) +
                     sinDeg(latitude) * cosDeg(obliquity);
    place.ra = std::atan2(y, x) / degree;
    place.dec = std::asin(z) / degree;
    return place;
}

double obliquity(double n)
{
    return 23.439 - 0.0000004 * n;
}

// The Sun's place after the US Naval Observatory's "Approximate Solar
// Coordinates" (good to about 0.01 degree over two centuries around 2000).
SkyPlace sunPlace(double n)
{
    const double g = 357.529 + 0.98560028 * n;
    const double q = 280.459 + 0.98564736 * n;
    const double longitude = q + 1.915 * sinDeg(g) + 0.020 * sinDeg(2 * g);
    return fromEcliptic(longitude, 0, obliquity(n));
}

// The Moon's place from its mean elements and the five largest terms of its
// longitude: within half a degree, plenty for the sky's brightness.
SkyPlace moonPlace(double n)
{
    const double meanLongitude = 218.316 + 13.176396 * n;
    const double anomaly = 134.963 + 13.064993 * n;
    const double argumentOfLatitude = 93.272 + 13.229350 * n;
    const double elongation = 297.850 + 12.190749 * n;
    const double sunAnomaly = 357.529 + 0.98560028 * n;
    const double longitude =
        meanLongitude + 6.289 * sinDeg(anomaly) + 1.274 * sinDeg(2 * elongation - anomaly) +
        0.658 * sinDeg(2 * elongation) + 0.214 * sinDeg(2 * anomaly) - 0.186 * sinDeg(sunAnomaly);
    const double latitude = 5.128 * sinDeg(argumentOfLatitude);
    return fromEcliptic(longitude, latitude, obliquity(n));
}

double altitudeOf(const SkyPlace& place, double latitude, double longitude, double n)
{
    const double siderealDegrees = 280.46061837 + 360.98564736629 * n + longitude;
    const double hourAngle = siderealDegrees - place.ra;
    return std::asin(sinDeg(latitude) * sinDeg(place.dec) +
                     cosDeg(latitude) * cosDeg(place.dec) * cosDeg(hourAngle)) /
           degree;
}

double flux(double magnitude)
{
    return std::pow(10.0, -0.4 * magnitude);
}

// The zenith's brightness by the Sun alone: daylight, then a steady darkening
// through civil, nautical and astronomical twilight to the dark sky.
double sunlitSky(double sunAltitude, double darkSky)
{
    struct Point {
        double altitude;
        double magnitude;
    };
    const Point points[] = {
        {10, 4.0}, {0, 7.5}, {-6, 12.5}, {-12, 18.0}, {-18, darkSky},
    };
    if (sunAltitude >= points[0].altitude)
        return std::max(1.0, points[0].magnitude - 0.05 * (sunAltitude - points[0].altitude));
    for (std::size_t i = 1; i < std::size(points); ++i) {
        if (sunAltitude >= points[i].altitude) {
            const Point& high = points[i - 1];
            const Point& low = points[i];
            const double share = (sunAltitude - low.altitude) / (high.altitude - low.altitude);
            return low.magnitude + share * (high.magnitude - low.magnitude);
        }
    }
    return darkSky;
}

// Moonlight scattered to the zenith: about 18.3 magnitudes per square arc
// second from a full Moon high in the sky, less with a smaller phase and a
// lower Moon, none below the horizon.
double moonlight(double moonAltitude, double illumination)
{
    if (moonAltitude <= 0 || illumination <= 0)
        return 0;
    return flux(18.3) * std::pow(illumination, 1.5) * std::sqrt(sinDeg(moonAltitude));
}

bool readInt(std::string_view& text, std::size_t digits, int& value)
{
    if (text.size() < digits)
        return false;
    for (std::size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    return true;
}

bool take(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// Days from 1970-01-01 of a Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The slot of three hours in which one bank passes.
constexpr double CloudSlotSeconds = 3 * 3600;

// SplitMix64: a well-mixed number of the pattern and the slot, so that the
// same pattern gives the same banks whatever moment is asked first.
std::uint64_t mixed(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

double unitFraction(std::uint64_t value)
{
    return static_cast<double>(value >> 11) / 9007199254740992.0; // 2^53
}

// How much brighter the bank makes the sky, in magnitudes.
double cloudBrightening(const NightSky& sky, double unixSeconds)
{
    const auto slot = static_cast<std::int64_t>(std::floor(unixSeconds / CloudSlotSeconds));
    const std::uint64_t draw =
        mixed(sky.CloudPattern * 0x100000001B3ULL + static_cast<std::uint64_t>(slot));
    const double phase = 2 * pi * unitFraction(mixed(draw));
    return 0.5 + 0.25 * std::sin(2 * pi * unixSeconds / 1020 + phase) +
           0.12 * std::sin(2 * pi * unixSeconds / 430 + 2 * phase);
}

} // namespace

bool cloudyAt(const NightSky& sky, double unixSeconds)
{
    if (sky.CloudShare <= 0)
        return false;
    const double share = std::min(sky.CloudShare, 1.0);
    const auto slot = static_cast<std::int64_t>(std::floor(unixSeconds / CloudSlotSeconds));
    const std::uint64_t draw =
        mixed(sky.CloudPattern * 0x100000001B3ULL + static_cast<std::uint64_t>(slot));
    const double begin = static_cast<double>(slot) * CloudSlotSeconds +
                         unitFraction(draw) * (1 - share) * CloudSlotSeconds;
    return unixSeconds >= begin && unixSeconds < begin + share * CloudSlotSeconds;
}

double NightSky::nowUnixSeconds() const
{
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - Anchor;
    return static_cast<double>(StartUnixMs) / 1000.0 + real.count() * Speed;
}

double sunAltitude(double latitude, double longitude, double unixSeconds)
{
    const double n = daysSinceJ2000(unixSeconds);
    return altitudeOf(sunPlace(n), latitude, longitude, n);
}

double moonAltitude(double latitude, double longitude, double unixSeconds)
{
    const double n = daysSinceJ2000(unixSeconds);
    const double geocentric = altitudeOf(moonPlace(n), latitude, longitude, n);
    // Seen from the ground the Moon stands lower by its parallax, about 0.95
    // degree at the horizon.
    return geocentric - 0.95 * cosDeg(geocentric);
}

double moonIllumination(double unixSeconds)
{
    const double n = daysSinceJ2000(unixSeconds);
    const SkyPlace sun = sunPlace(n);
    const SkyPlace moon = moonPlace(n);
    const double cosElongation = cosDeg(moon.latitude) * cosDeg(moon.longitude - sun.longitude);
    return (1 - cosElongation) / 2;
}

double skyBrightness(const NightSky& sky, double unixSeconds)
{
    const double sun =
        sunlitSky(sunAltitude(sky.Latitude, sky.Longitude, unixSeconds), sky.DarkSky);
    const double moon = moonlight(moonAltitude(sky.Latitude, sky.Longitude, unixSeconds),
                                  moonIllumination(unixSeconds));
    const double clear = -2.5 * std::log10(flux(sun) + moon);
    return cloudyAt(sky, unixSeconds) ? clear - cloudBrightening(sky, unixSeconds) : clear;
}

double noisySkyBrightness(const NightSky& sky, double unixSeconds)
{
    const double brightness = skyBrightness(sky, unixSeconds);
    if (sky.Noise <= 0)
        return brightness;
    thread_local std::mt19937 generator{std::random_device{}()};
    std::normal_distribution<double> noise(0.0, sky.Noise);
    return brightness + noise(generator);
}

std::optional<std::int64_t> parseUtcTime(std::string_view text)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!readInt(text, 4, year) || !take(text, '-') || !readInt(text, 2, month) ||
        !take(text, '-') || !readInt(text, 2, day) || !(take(text, 'T') || take(text, ' ')) ||
        !readInt(text, 2, hour) || !take(text, ':') || !readInt(text, 2, minute))
        return std::nullopt;
    int milliseconds = 0;
    if (take(text, ':')) {
        if (!readInt(text, 2, second))
            return std::nullopt;
        if (take(text, '.')) {
            int scale = 100;
            std::size_t digits = 0;
            while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                milliseconds += (text.front() - '0') * scale;
                scale /= 10;
                text.remove_prefix(1);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
        }
    }
    int offsetMinutes = 0;
    if (take(text, 'Z')) {
    } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const int sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
        int offsetHours = 0;
        int offsetRest = 0;
        if (!readInt(text, 2, offsetHours) || !take(text, ':') || !readInt(text, 2, offsetRest))
            return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetRest);
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!text.empty() || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const long long days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const long long seconds =
        days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60LL;
    return seconds * 1000 + milliseconds;
}

} // namespace sqmsim
