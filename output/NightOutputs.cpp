/*
 * Connects the night keeper to the place a night's readings come from and the places its summary
 * goes to, and passes the logger's readings through on their way to the next sink. keeperParts
 * chooses the keeper's functions once, at construction: with a store they work through one
 * connection of their own, otherwise through the skyglow files and a JSON file beside them. Either
 * way a summary is published first, if there is a publisher, and kept after that. The publisher is
 * held as a bare pointer, so it has to live until Close has stopped the keeper.
 */
#include "output/NightOutputs.h"

#include "nights/SkyglowSource.h"
#include "output/ReadingStore.h"
#include "platform/DateTime.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// The store's nights of one meter whose evening is Night.
TStoreQuery nightQuery(const TReading& meter, const std::string& night)
{
    // The range is one day from midnight of the evening's date: "2024-03-09" asks from 2024-03-09
    // 00:00 to 2024-03-10 00:00.
    TUtcTime day{};
    isoTextToTime(night, day);
    return TStoreQuery{{meter.Serial}, day, day + hours(24)};
}

// Looks the meter up by its address text and throws when it has no entry. The reference points
// into targets and is good only as long as that object lives.
const TSkyglowFile& fileOf(const TNightTargets& targets, const TReading& meter)
{
    const auto file = targets.Skyglow.find(meter.Meter);
    if (file == targets.Skyglow.end())
        throw Exception("The meter " + meter.Meter + " has no skyglow files.");
    return file->second;
}

// The skyglow file of a night, or of the night a moment belongs to.
fs::path skyglowPath(const TNightTargets& targets, const TTimeZone& zone, const TReading& meter,
                     TUtcTime moment)
{
    return fs::path(targets.SkyglowFolder) /
           SkyglowFileName(zone.ToLocal(moment), fileOf(targets, meter).InstrumentIdFor(meter));
}

// Local noon of the evening's date is the moment that picks the night's file. The date is parsed
// as a UTC time, but its count is reused as local clock time: at two hours ahead of UTC,
// "2024-07-01" becomes 12:00 local, which is 10:00 UTC.
fs::path summaryPath(const TNightTargets& targets, const TTimeZone& zone, const TReading& meter,
                     const std::string& night)
{
    TUtcTime day{};
    isoTextToTime(night, day);
    const TUtcTime noon = zone.ToUtc(TLocalTime(day.time_since_epoch()) + hours(12));
    return skyglowPath(targets, zone, meter, noon).replace_extension(".json");
}

// Written beside and renamed over, so that a reader never sees half of it.
void writeSummaryFile(const fs::path& path, const std::string& text)
{
    // The temporary file lies in the same folder, so the rename stays within one file system.
    const fs::path part = fs::path(path).concat(".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing writes out what is still buffered, so a full disk may show only here. When it
        // fails, the rename is not reached and an earlier summary stays as it was.
        out.close();
        if (!out)
            throw Exception("Cannot write " + part.string() + ": " +
                            std::error_code(errno, std::system_category()).message() + ".");
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error)
        throw Exception("Cannot write " + path.string() + ": " + error.message() + ".");
}

// The functions outlive this call, so they capture copies of the targets, the zone or the store's
// name, not references.
TNightKeeperParts keeperParts(const TNightTargets& targets)
{
    const TTimeZone zone = TTimeZone::FromName(targets.TimeZone);
    TNightKeeperParts parts;
    parts.Log = targets.Log;
    TMqttPublisher* publisher = targets.Publisher;
    const auto publish = [publisher](const TReading& meter, const TNightSummary& summary) {
        if (publisher != nullptr)
            publisher->PublishNight(mqtt::DeviceOf(meter), NightSummaryJson(summary).dump());
    };

    if (targets.Db) {
        // A connection of the keeper's own, opened on its thread at the
        // first night: the store's writer keeps its own for the readings.
        auto store = std::make_shared<std::unique_ptr<TReadingStore>>();
        // The outer shared pointer lets the three functions below use one connection, although
        // each holds its own copy of open. If opening throws, the pointer stays empty and the next
        // call tries again.
        const auto open = [store, db = *targets.Db]() -> TReadingStore& {
            if (!*store)
                *store = OpenReadingStore(db);
            return **store;
        };
        parts.Samples = [open](const TReading& meter, TUtcTime from, TUtcTime to) {
            std::vector<TNightSample> samples;
            open().ForEach(TStoreQuery{{meter.Serial}, from, to}, [&](const TReading& reading) {
                samples.push_back({reading.TimeUtc, reading.Brightness});
            });
            return samples;
        };
        parts.Kept = [open](const TReading& meter, const std::string& night) {
            return !open().Nights(nightQuery(meter, night)).empty();
        };
        // AddNight comes last: if publishing throws, a night not yet stored stays that way, and
        // Kept goes on answering no.
        parts.Keep = [open, publish](const TReading& meter, const TNightSummary& summary) {
            publish(meter, summary);
            open().AddNight(summary);
        };
        return parts;
    }

    parts.Samples = [targets, zone](const TReading& meter, TUtcTime from, TUtcTime to) {
        // The night's file and those of the nights either side, for the
        // two hours beyond each end.
        std::set<fs::path> files;
        // For a night from noon to noon with two hours added at each end, these are 10:00, 10:00
        // the next day and 14:00 that day: the night before, the night itself and the one after.
        // The set drops equal paths, so no file's samples are taken twice.
        for (const TUtcTime moment : {from, from + hours(24), to})
            files.insert(skyglowPath(targets, zone, meter, moment));
        std::vector<TNightSample> samples;
        for (const fs::path& file : files) {
            std::error_code error;
            // A night without a file adds no samples and is no failure; a path that cannot be
            // examined is treated the same way.
            if (!fs::exists(file, error))
                continue;
            try {
                // The range takes in its start but not its end, so a sample exactly at to is left
                // out.
                for (const TNightSample& sample : ReadSkyglowSeries(file.string()).Samples)
                    if (sample.TimeUtc >= from && sample.TimeUtc < to)
                        samples.push_back(sample);
            } catch (const ESkyglowSource& failure) {
                throw Exception(failure.Message());
            }
        }
        return samples;
    };
    // As nights --skyglow names them: by the files' instrument ID.
    parts.Name = [targets](const TReading& meter) {
        return fileOf(targets, meter).InstrumentIdFor(meter);
    };
    // The JSON file itself marks the night as kept. writeSummaryFile renames it into place only
    // once it is written in full, so a half-written ".part" file does not count.
    parts.Kept = [targets, zone](const TReading& meter, const std::string& night) {
        std::error_code error;
        return fs::exists(summaryPath(targets, zone, meter, night), error);
    };
    parts.Keep = [targets, zone, publish](const TReading& meter, const TNightSummary& summary) {
        publish(meter, summary);
        writeSummaryFile(summaryPath(targets, zone, meter, summary.Night),
                         NightSummaryJson(summary).dump(2) + "\n");
    };
    return parts;
}

} // namespace

TNightOutputs::TNightOutputs(TNightTargets Targets, TReadingSink& Next)
    : FNext(Next)
{
    TNightKeeperParts parts = keeperParts(Targets);
    FKeeper = std::make_unique<TNightKeeper>(
        Targets.Position, TTimeZone::FromName(Targets.TimeZone), std::move(parts));
}

// Stops the keeper if Close was not called; after an explicit Close, its Stop runs a second time.
TNightOutputs::~TNightOutputs()
{
    Close();
}

void TNightOutputs::ReadingTaken(const TReading& Reading)
{
    // If the next sink throws, the keeper does not get the reading.
    FNext.ReadingTaken(Reading);
    FKeeper->ReadingTaken(Reading);
}

void TNightOutputs::ReadingFailed(const std::string& Meter, const std::string& Message)
{
    FNext.ReadingFailed(Meter, Message);
}

void TNightOutputs::ReadingEnded()
{
    FNext.ReadingEnded();
}

void TNightOutputs::Close()
{
    FKeeper->Stop();
}
