#pragma once

#include "astro/Site.h"
#include "reading/Reading.h"

#include <vector>

// The Sun and the Moon as a site sees them, from libnova's VSOP87 and ELP
// 2000-82B series. Altitudes are of the body's centre, topocentric (the
// Moon's parallax included) and airless: no refraction. They agree with the
// JPL Horizons system to a few thousandths of a degree over 1900-2050.

// How dark the Sun leaves the sky. Day while the Sun's upper limb is above
// the horizon as the almanacs count sunrise and sunset (the centre above
// -50 arc minutes: 16' semidiameter and 34' refraction); then civil,
// nautical and astronomical twilight down to -6, -12 and -18 degrees of the
// centre, each including its lower boundary; then night.
enum class TTwilight { Day, Civil, Nautical, Astronomical, Night };

inline constexpr double SunriseAltitude = -50.0 / 60.0;

// "day", "civil", "nautical", "astronomical" or "night".
const char* TwilightName(TTwilight Twilight);
TTwilight TwilightFor(double SunAltitude);

struct TSkyState {
    double SunAltitude = 0;  // degrees
    double MoonAltitude = 0; // degrees
    // The Sun-Moon-Earth angle seen from the Earth's centre: 0 at full Moon,
    // 180 at new Moon.
    double MoonPhaseAngle = 0;
    double MoonIllumination = 0; // illuminated fraction of the disk, 0 to 1
    TTwilight Twilight = TTwilight::Night;
    // The Moon's upper limb above the horizon, refraction counted as for
    // moonrise and moonset in the almanacs.
    bool MoonUp = false;
};

TSkyState SkyAt(const TGeoPosition& Position, TUtcTime Moment);

// A body's apparent place of date as the Earth's centre sees it.
struct TApparentPlace {
    double RightAscension = 0; // degrees, 0 to 360
    double Declination = 0;    // degrees
    double DistanceKm = 0;
};

// The Sun's and the Moon's apparent places, from the same series as SkyAt,
// for what works out many moments from a few (astro/SkyTrack.h).
void GeocentricPlaces(TUtcTime Moment, TApparentPlace& Sun, TApparentPlace& Moon);
double SunAltitude(const TGeoPosition& Position, TUtcTime Moment);
double MoonAltitude(const TGeoPosition& Position, TUtcTime Moment);

struct TTwilightPeriod {
    TUtcTime Begin;
    TUtcTime End;
    TTwilight Twilight;
};

struct TTimeSpan {
    TUtcTime Begin;
    TUtcTime End;
};

// The twilight classes from From to To, one period after the other without
// gap or overlap: the first begins at From, the last ends at To, and the
// boundaries between them lie within a second of the moment the class
// changes. Empty when To is not after From.
std::vector<TTwilightPeriod> TwilightPeriods(const TGeoPosition& Position, TUtcTime From,
                                             TUtcTime To);

// The spans from From to To in which the Moon is up (MoonUp above), clipped
// to From and To; boundaries within a second of moonrise and moonset.
std::vector<TTimeSpan> MoonUpPeriods(const TGeoPosition& Position, TUtcTime From, TUtcTime To);
