#pragma once

#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "nights/NightAnalysis.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// What an observer asks of a night in the morning: was it clear, how dark
// did it get, was the Moon up.
//
// A night runs from local noon to local noon at the site, in the site's
// zone, and is named by the evening's date, as the skyglow files count
// nights. The astronomical night is where the Sun is below -18°; the Moon is
// away below -10°.
struct TNightSummary {
    std::string Night; // YYYY-MM-DD of the evening
    std::string Meter; // the serial number, or a skyglow file's instrument ID
    double Latitude = 0;
    double Longitude = 0;
    std::size_t Readings = 0;
    std::size_t AstronomicalReadings = 0;
    // When the Sun goes below -18° and comes back above it; nothing when it
    // does not that night.
    std::optional<TUtcTime> AstronomicalStart;
    std::optional<TUtcTime> AstronomicalEnd;
    // The median of the darkest 2 % of the astronomical night's readings
    // (the ceiling of 2 % of their count, at least one; darker is larger).
    std::optional<double> Darkest;
    std::optional<double> MedianAstronomical;
    // Of the astronomical night's readings judged clear with the Moon away.
    std::optional<double> MedianClearMoonless;
    // Of the astronomical night's readings that could be judged, the share
    // judged clear, 0 to 1.
    std::optional<double> ClearFraction;
    double MoonIllumination = 0; // percent, at local midnight
};

inline constexpr double AstronomicalSunAltitude = -18;
inline constexpr double MoonAwayAltitude = -10;

// The evening's date of the night a moment belongs to, in the zone.
std::string NightOf(TUtcTime Moment, const TTimeZone& Zone);

// The local noon that begins night Night (its evening's date, YYYY-MM-DD).
TLocalTime NightNoon(const std::string& Night);

// One summary a night that has readings, in night order. Readings as
// AnalyseReadings gives them, of one meter.
std::vector<TNightSummary> SummariseNights(const std::vector<TAnalysedReading>& Readings,
                                           const TGeoPosition& Position, const TTimeZone& Zone,
                                           const std::string& Meter);

// The median; of an even count the mean of the two middle values. Nothing
// for no values.
std::optional<double> Median(std::vector<double> Values);

// The summary as a JSON object with exactly the keys night, meter, latitude,
// longitude, readings, astronomical_readings, astronomical_start,
// astronomical_end, darkest, median_astronomical, median_clear_moonless,
// clear_fraction and moon_illumination, in this order; null for what is not
// there.
nlohmann::ordered_json NightSummaryJson(const TNightSummary& Summary);

// A summary back from its JSON object as NightSummaryJson writes it, for
// what keeps summaries as that text; times to the second. Throws Exception
// for an object of another shape.
TNightSummary NightSummaryFromJson(const nlohmann::json& Json);
