/*
 * Groups one meter's analysed readings into nights from noon to noon and works out each night's
 * figures, then writes them to JSON and reads them back. SummariseNights walks the readings once
 * and hands each finished group to summariseOne, which takes brightness and clearness from the
 * readings, but the bounds of darkness and the Moon from the Sky track. NightOf and NightNoon are
 * the two directions of the same naming rule and have to change together.
 */
#include "nights/NightSummary.h"

#include "astro/SkyTrack.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Floors to the whole second first, then keeps the 19 characters of date and time, so fractions
// are dropped and never rounded up.
std::string isoSeconds(TUtcTime moment)
{
    return isoUtcText(std::chrono::floor<std::chrono::seconds>(moment)).substr(0, 19) + "Z";
}

nlohmann::ordered_json orNull(const std::optional<double>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The moment in (low, high] where the Sun crosses -18 degrees, to a second.
TUtcTime crossing(TSkyTrack& track, TUtcTime low, TUtcTime high)
{
    // Noting the side low starts on lets one search serve dusk and dawn. The two ends must lie on
    // different sides; low then stays on the first side and high on the other, so the result is
    // already past the crossing. Ten minutes take ten halvings.
    const bool lowDark = track.SunAltitudeAt(low) < AstronomicalSunAltitude;
    while (high - low > std::chrono::seconds(1)) {
        const TUtcTime middle = low + (high - low) / 2;
        if ((track.SunAltitudeAt(middle) < AstronomicalSunAltitude) == lowDark)
            low = middle;
        else
            high = middle;
    }
    return high;
}

// Needs summary.Night set beforehand, since the night's span is worked out from it.
void summariseOne(TNightSummary& summary, const std::vector<const TAnalysedReading*>& night,
                  TSkyTrack& track, const TTimeZone& zone)
{
    summary.Readings = night.size();
    std::vector<double> astronomical;
    std::vector<double> clearMoonless;
    std::size_t judged = 0;
    std::size_t clear = 0;
    for (const TAnalysedReading* reading : night) {
        // A Sun at exactly -18° does not count as dark, which matches the strict comparisons used
        // for the start and end below.
        if (reading->SunAltitude >= AstronomicalSunAltitude)
            continue;
        astronomical.push_back(reading->Brightness);
        // Clear without a value means the reading could not be judged; it counts for brightness
        // but not for the share. Of 10 dark readings with 8 judged and 6 clear, the share is 6 / 8
        // = 0.75.
        if (reading->Clear) {
            ++judged;
            clear += *reading->Clear;
            if (*reading->Clear && reading->MoonAltitude < MoonAwayAltitude)
                clearMoonless.push_back(reading->Brightness);
        }
    }
    summary.AstronomicalReadings = astronomical.size();
    summary.MedianAstronomical = Median(astronomical);
    summary.MedianClearMoonless = Median(clearMoonless);
    // With nothing judged the share stays empty, which also avoids dividing by zero.
    if (judged > 0)
        summary.ClearFraction = static_cast<double>(clear) / static_cast<double>(judged);
    if (!astronomical.empty()) {
        std::sort(astronomical.begin(), astronomical.end(), std::greater<>());
        // Of 120 readings 2 % is 2.4, so the three largest are taken and their median is the
        // second. The tiny subtraction keeps a product that lands just above a whole number from
        // being rounded up to one more.
        const auto darkest =
            std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(
                                         0.02 * static_cast<double>(astronomical.size()) - 1e-9)));
        summary.Darkest =
            Median({astronomical.begin(), astronomical.begin() + static_cast<long>(darkest)});
    }

    const TLocalTime noon = NightNoon(summary.Night);
    const TUtcTime from = zone.ToUtc(noon);
    // The 24 hours are added in local time, so the night still ends at noon when the clocks
    // change, though it then lasts 23 or 25 real hours.
    const TUtcTime to = zone.ToUtc(noon + hours(24));
    // Sampled every 10 minutes, each change of side found to the second.
    bool dark = track.SunAltitudeAt(from) < AstronomicalSunAltitude;
    // Already dark at noon, as in a polar winter: there is no crossing to find, so the night's own
    // start stands in.
    if (dark)
        summary.AstronomicalStart = from;
    for (TUtcTime at = from; at < to;) {
        const TUtcTime next = std::min(to, at + std::chrono::minutes(10));
        const bool nextDark = track.SunAltitudeAt(next) < AstronomicalSunAltitude;
        if (nextDark != dark) {
            const TUtcTime change = crossing(track, at, next);
            // The first descent is kept as the start, while each later rise overwrites the end, so
            // the two span the darkness from first to last.
            if (nextDark && !summary.AstronomicalStart)
                summary.AstronomicalStart = change;
            if (!nextDark)
                summary.AstronomicalEnd = change;
            dark = nextDark;
        }
        at = next;
    }
    // Still dark at the closing noon, so the end is the night's own.
    if (dark)
        summary.AstronomicalEnd = to;
    if (summary.AstronomicalStart && !summary.AstronomicalEnd)
        summary.AstronomicalEnd = to;
    // The track gives a fraction of the disk, the summary a percentage.
    summary.MoonIllumination = track.At(zone.ToUtc(noon + hours(12))).MoonIllumination * 100;
}

} // namespace

std::string NightOf(TUtcTime Moment, const TTimeZone& Zone)
{
    // Twelve hours back puts noon on midnight, so the calendar date changes when the night does:
    // 03:00 on 2026-12-18 becomes 15:00 on the 17th, while 12:00 on the 18th begins the night of
    // the 18th.
    const TLocalTime shifted = Zone.ToLocal(Moment) - hours(12);
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(shifted)};
    char text[16];
    // Zero padding makes the names sort as dates, which the night keeper relies on when it
    // compares them as text.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

TLocalTime NightNoon(const std::string& Night)
{
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Expects a date as NightOf writes it; the text is not checked here.
    std::sscanf(Night.c_str(), "%d-%u-%u", &year, &month, &day);
    const std::chrono::local_days days{std::chrono::year(year) / std::chrono::month(month) /
                                       std::chrono::day(day)};
    return TLocalTime(std::chrono::duration_cast<milliseconds>(days.time_since_epoch()) +
                      hours(12));
}

std::optional<double> Median(std::vector<double> Values)
{
    if (Values.empty())
        return std::nullopt;
    std::sort(Values.begin(), Values.end());
    const std::size_t middle = Values.size() / 2;
    if (Values.size() % 2 == 1)
        return Values[middle];
    return (Values[middle - 1] + Values[middle]) / 2;
}

std::vector<TNightSummary> SummariseNights(const std::vector<TAnalysedReading>& Readings,
                                           const TGeoPosition& Position, const TTimeZone& Zone,
                                           const std::string& Meter)
{
    std::vector<TNightSummary> summaries;
    TSkyTrack track(Position);
    std::vector<const TAnalysedReading*> night;
    std::string name;
    // Does nothing for an empty group, so neither the first change of name nor an empty input
    // yields a summary.
    const auto close = [&] {
        if (night.empty())
            return;
        TNightSummary summary;
        summary.Night = name;
        summary.Meter = Meter;
        summary.Latitude = Position.Latitude;
        summary.Longitude = Position.Longitude;
        summariseOne(summary, night, track, Zone);
        summaries.push_back(std::move(summary));
        night.clear();
    };
    // Relies on time order: a night is closed as soon as another name appears, and would get a
    // second summary if it came up again.
    for (const TAnalysedReading& reading : Readings) {
        std::string of = NightOf(reading.TimeUtc, Zone);
        if (of != name) {
            // Must come before the new name is stored, because close labels the group with the old
            // one.
            close();
            name = std::move(of);
        }
        // Points into Readings, which stays unchanged until the last group is closed.
        night.push_back(&reading);
    }
    // No later reading closes the last night.
    close();
    return summaries;
}

nlohmann::ordered_json NightSummaryJson(const TNightSummary& Summary)
{
    nlohmann::ordered_json json;
    json["night"] = Summary.Night;
    json["meter"] = Summary.Meter;
    json["latitude"] = Summary.Latitude;
    json["longitude"] = Summary.Longitude;
    json["readings"] = Summary.Readings;
    json["astronomical_readings"] = Summary.AstronomicalReadings;
    json["astronomical_start"] =
        Summary.AstronomicalStart ? nlohmann::ordered_json(isoSeconds(*Summary.AstronomicalStart))
                                  : nlohmann::ordered_json(nullptr);
    json["astronomical_end"] = Summary.AstronomicalEnd
                                   ? nlohmann::ordered_json(isoSeconds(*Summary.AstronomicalEnd))
                                   : nlohmann::ordered_json(nullptr);
    json["darkest"] = orNull(Summary.Darkest);
    json["median_astronomical"] = orNull(Summary.MedianAstronomical);
    json["median_clear_moonless"] = orNull(Summary.MedianClearMoonless);
    json["clear_fraction"] = orNull(Summary.ClearFraction);
    // Kept to one decimal, 43.27 as 43.3, so reading the JSON back does not restore the full
    // value.
    json["moon_illumination"] = std::round(Summary.MoonIllumination * 10) / 10;
    return json;
}

TNightSummary NightSummaryFromJson(const nlohmann::json& Json)
{
    const auto optionalNumber = [&Json](const char* key) -> std::optional<double> {
        // A missing key throws here; only an explicit null counts as no value.
        const auto& value = Json.at(key);
        if (value.is_null())
            return std::nullopt;
        return value.get<double>();
    };
    const auto optionalTime = [&Json](const char* key) -> std::optional<TUtcTime> {
        const auto& value = Json.at(key);
        if (value.is_null())
            return std::nullopt;
        TUtcTime moment{};
        // This Exception is not a JSON error, so it passes the catch below with its own message.
        if (!isoTextToTime(value.get<std::string>(), moment))
            throw Exception("A night's summary has a time that cannot be read: " + value.dump() +
                            ".");
        return moment;
    };
    try {
        TNightSummary summary;
        summary.Night = Json.at("night").get<std::string>();
        summary.Meter = Json.at("meter").get<std::string>();
        summary.Latitude = Json.at("latitude").get<double>();
        summary.Longitude = Json.at("longitude").get<double>();
        summary.Readings = Json.at("readings").get<std::size_t>();
        summary.AstronomicalReadings = Json.at("astronomical_readings").get<std::size_t>();
        summary.AstronomicalStart = optionalTime("astronomical_start");
        summary.AstronomicalEnd = optionalTime("astronomical_end");
        summary.Darkest = optionalNumber("darkest");
        summary.MedianAstronomical = optionalNumber("median_astronomical");
        summary.MedianClearMoonless = optionalNumber("median_clear_moonless");
        summary.ClearFraction = optionalNumber("clear_fraction");
        summary.MoonIllumination = Json.at("moon_illumination").get<double>();
        return summary;
    } catch (const nlohmann::json::exception& error) {
        // Missing keys and values of the wrong type both end up here, so callers need to handle
        // Exception only.
        throw Exception(std::string("A night's summary cannot be read: ") + error.what() + ".");
    }
}
