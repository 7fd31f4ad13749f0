#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// A plausible sky for the simulated meter: bright by day, darkening through
// twilight, dark at night and brighter with the Moon up and full. Its own
// small model on purpose, apart from the program's Sun and Moon, so that
// tests never check the program against its own code; it needs to be
// plausible, not exact (the Sun within a few hundredths of a degree, the
// Moon within a degree or two).
namespace sqmsim {

struct NightSky {
    double Latitude = 40.45;  // degrees, north positive
    double Longitude = -3.73; // degrees, east positive
    double DarkSky = 21.3;    // magnitudes per square arc second, moonless night
    double Noise = 0.02;      // standard deviation of the noise, magnitudes

    // Passing cloud banks: in each three hours, one bank at a place the
    // pattern number decides, covering Share of them. Under a bank the sky is lit by
    // the ground (half a magnitude brighter) and wanders by tenths of a
    // magnitude within minutes. No banks when CloudShare is 0.
    std::uint64_t CloudPattern = 1;
    double CloudShare = 0;

    // The simulator's clock: Start (Unix milliseconds, UTC) at Anchor, then
    // Speed times faster than the real clock.
    std::int64_t StartUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    double Speed = 1;
    std::chrono::steady_clock::time_point Anchor = std::chrono::steady_clock::now();

    // The simulated moment now, in Unix seconds.
    double nowUnixSeconds() const;
};

// Altitudes in degrees of the Sun's and the Moon's centres, and the Moon's
// illuminated fraction, at a moment in Unix seconds.
double sunAltitude(double latitude, double longitude, double unixSeconds);
double moonAltitude(double latitude, double longitude, double unixSeconds);
double moonIllumination(double unixSeconds);

// Whether a cloud bank is overhead at a moment in Unix seconds.
bool cloudyAt(const NightSky& sky, double unixSeconds);

// The sky brightness at a moment, without noise.
double skyBrightness(const NightSky& sky, double unixSeconds);
// The same with the sky's noise, for the reply.
double noisySkyBrightness(const NightSky& sky, double unixSeconds);

// Unix milliseconds of "2026-03-28T23:30:00Z", "2026-03-28T23:30Z",
// "2026-03-29T01:30:00+02:00" (seconds and fraction optional; without a zone
// the time is UTC). Nothing for any other text.
std::optional<std::int64_t> parseUtcTime(std::string_view text);

} // namespace sqmsim
