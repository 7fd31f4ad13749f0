/*
 * Reads a store, a readings file or skyglow files into one series for each meter. Each reader
 * gathers its samples in a map keyed by the meter's name, so that readings of one meter come
 * together even when they are interleaved or spread over several files. seriesOf finds or starts
 * the entry, and listOf empties the map into the result, sorted by name. Times become UTC before
 * they are stored, while the site's zone travels with the series for the later split into nights.
 */
#include "nights/NightSources.h"

#include "nights/SkyglowSource.h"
#include "output/ReadingStore.h"
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"

#include <cmath>
#include <filesystem>
#include <map>

namespace {

using std::chrono::hours;

// Moves the series out and leaves emptied ones in the map, so it is the last thing done with
// byMeter.
std::vector<TNightSeries> listOf(std::map<std::string, TNightSeries>& byMeter)
{
    std::vector<TNightSeries> all;
    all.reserve(byMeter.size());
    for (auto& [meter, series] : byMeter)
        all.push_back(std::move(series));
    return all;
}

TNightSeries& seriesOf(std::map<std::string, TNightSeries>& byMeter, const std::string& meter,
                       const TGeoPosition& position, const TTimeZone& zone)
{
    TNightSeries& series = byMeter[meter];
    // An empty Meter marks an entry that operator[] has just made. The first call for a meter thus
    // fixes its position and zone, and later calls only lead to more samples.
    if (series.Meter.empty()) {
        series.Meter = meter;
        series.Position = position;
        series.Zone = zone;
    }
    return series;
}

} // namespace

std::vector<TNightSeries> NightSeriesFromStore(const std::string& Path,
                                               const std::vector<std::string>& Meters,
                                               const TGeoPosition& Position, const TTimeZone& Zone,
                                               const std::optional<std::string>& From,
                                               const std::optional<std::string>& To)
{
    const auto store = OpenReadingStore(Path, TStoreAccess::Read);
    TStoreQuery query;
    query.Meters = Meters;
    // The nights run from noon to noon; two hours more either side for the
    // clouds' window.
    const auto localDay = [](const std::string& date) {
        // The date is read as if it were UTC and its count then relabelled as local time; the zone
        // comes in only with ToUtc, after the hours are added.
        TUtcTime day{};
        if (!isoTextToTime(date, day))
            throw ENightSource("\"" + date + "\" is not an evening's date such as 2026-12-17.");
        return TLocalTime(day.time_since_epoch());
    };
    if (From)
        query.From = Zone.ToUtc(localDay(*From) + hours(12)) - hours(2);
    // 36 hours after the evening's midnight is the noon that ends the night. With From and To both
    // 2026-12-17, the span runs from 10:00 on the 17th to 14:00 on the 18th, local time.
    if (To)
        query.To = Zone.ToUtc(localDay(*To) + hours(36)) + hours(2);
    std::map<std::string, TNightSeries> bySerial;
    store->ForEach(query, [&](const TReading& reading) {
        seriesOf(bySerial, reading.Serial, Position, Zone)
            .Samples.push_back({reading.TimeUtc, reading.Brightness, reading.Temperature});
    });
    return listOf(bySerial);
}

std::vector<TNightSeries> NightSeriesFromReadingsFile(const std::string& Path,
                                                      const TGeoPosition& Position,
                                                      const TTimeZone& Zone)
{
    // The readings file holds the computer's local time.
    const TTimeZone local = TTimeZone::System();
    std::map<std::string, TNightSeries> bySerial;
    ReadReadingsFile(Path, [&](const TStoredReading& stored) {
        // The timestamp counts days, with the time as a fraction: 25569.5 gives 43200000 ms, noon
        // on 1970-01-01. Rounding keeps a fraction just short of a whole millisecond from losing
        // it.
        const auto sinceEpoch = std::chrono::milliseconds(
            std::llround((stored.Timestamp - 25569.0) * 86400000.0)); // 1899-12-30 to 1970-01-01
        seriesOf(bySerial, std::string(stored.Serial), Position, Zone)
            .Samples.push_back(
                {local.ToUtc(TLocalTime(sinceEpoch)), stored.Brightness, stored.Temperature});
    });
    return listOf(bySerial);
}

std::vector<TNightSeries> NightSeriesFromSkyglow(const std::vector<std::string>& Paths,
                                                 const std::optional<TGeoPosition>& Position,
                                                 const std::optional<TTimeZone>& Zone)
{
    std::map<std::string, TNightSeries> byInstrument;
    for (const std::string& path : SkyglowFilesIn(Paths)) {
        TSkyglowSeries file = ReadSkyglowSeries(path);
        const std::optional<TGeoPosition> position = Position ? Position : file.Position;
        if (!position) {
            if (file.PositionProblem)
                throw ESkyglowSource(path + " line " + std::to_string(file.PositionProblem->Line) +
                                     ": " + file.PositionProblem->Text +
                                     "; give the site with --lat and --lon.");
            throw ESkyglowSource(
                path + " has no \"# Position\" line: give the site with --lat and --lon.");
        }
        TTimeZone zone = TTimeZone::System();
        if (Zone) {
            zone = *Zone;
        } else if (!file.TimeZone.empty()) {
            // An unknown zone is reported again as ESkyglowSource, so that the message can name
            // the file and line.
            try {
                zone = TTimeZone::Named(file.TimeZone);
            } catch (const ESite&) {
                throw ESkyglowSource(path + " line " + std::to_string(file.TimeZoneLine) +
                                     ": the time zone \"" + file.TimeZone +
                                     "\" is not in the zone database; give it with --tz.");
            }
        }
        const std::string meter = file.InstrumentId.empty()
                                      ? std::filesystem::path(path).stem().string()
                                      : file.InstrumentId;
        TNightSeries& series = seriesOf(byInstrument, meter, *position, zone);
        // Files are appended as they come, so the samples may be out of order or repeat a moment;
        // AnalyseReadings sorts that out.
        series.Samples.insert(series.Samples.end(), file.Samples.begin(), file.Samples.end());
    }
    return listOf(byInstrument);
}
