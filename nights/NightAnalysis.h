#pragma once

#include "astro/Site.h"
#include "astro/SunMoon.h"
#include "nights/ClearSky.h"
#include "reading/Reading.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// Each reading of one meter as the night's analysis sees it: the Sun and the
// Moon, the Milky Way overhead, and the clouds.

struct TNightSample {
    TNightSample() = default;
    // Not an aggregate: {time, brightness} leaves the temperature out without
    // a warning for the member not given.
    TNightSample(TUtcTime Time, double Value, std::optional<double> Degrees = std::nullopt)
        : TimeUtc(Time)
        , Brightness(Value)
        , Temperature(Degrees)
    {}

    TUtcTime TimeUtc{};
    double Brightness = 0; // mag/arcsec², as the meter gave it
    // Degrees Celsius, where the source has it; the night's picture draws it.
    std::optional<double> Temperature;
};

struct TAnalysedReading {
    TUtcTime TimeUtc{};
    double Brightness = 0;
    double SunAltitude = 0;      // degrees
    double MoonAltitude = 0;     // degrees
    double MoonIllumination = 0; // percent of the disk
    TTwilight Twilight = TTwilight::Night;
    double GalacticLatitude = 0; // of the zenith, degrees
    std::optional<double> CloudMeasure;
    std::optional<bool> Clear;
};

// The readings in time order (the samples may come in any order; the same
// moment twice is taken once), each with its sky (astro/SkyTrack.h: within a
// hundredth of a degree of SkyAt, at a small part of its cost, so that years
// of readings are analysed in seconds).
std::vector<TAnalysedReading> AnalyseReadings(std::vector<TNightSample> Samples,
                                              const TGeoPosition& Position,
                                              const TClearSkyOptions& Options = {});

// One reading as a line of `nights --readings`: time_utc, brightness,
// sun_altitude, moon_altitude, moon_illumination, twilight,
// galactic_latitude, cloud_measure and clear.
nlohmann::ordered_json AnalysedReadingJson(const TAnalysedReading& Reading);
