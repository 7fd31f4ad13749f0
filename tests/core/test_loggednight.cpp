// A whole night logged into skyglow files by the logger's own parts: its
// schedule, its meter reader and the skyglow writer, on a clock that runs as
// fast as the simulated meter's night sky, so both agree on the time while a
// night of ten-minute ticks plays in seconds. The process's time zone (TZ)
// is one with summer time, and the night is the one in which the clocks
// change. Also run under ThreadSanitizer.
#include "output/SkyglowFile.h"
#include "reading/MeterAddress.h"
#include "reading/MeterReader.h"
#include "reading/Schedule.h"
#include "tests/support/ScaledClock.h"
#include "tests/support/SkyglowReader.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

long long ms(TUtcTime moment)
{
    return moment.time_since_epoch().count();
}

// The process's time zone for as long as it lives.
class TProcessZone {
public:
    explicit TProcessZone(const std::string& zone)
    {
        if (const char* old = std::getenv("TZ"))
            FOld = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~TProcessZone()
    {
        if (FOld)
            ::setenv("TZ", FOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    TProcessZone(const TProcessZone&) = delete;
    TProcessZone& operator=(const TProcessZone&) = delete;

private:
    std::optional<std::string> FOld;
};

// Where the logger's readings go: the skyglow files, as lumivar-cli log
// writes them, and the failures, which a good night has none of.
class TNightSink : public TReadingSink {
public:
    TNightSink(TSkyglowFile& file, TLogSchedule& schedule)
        : FFile(file)
        , FSchedule(schedule)
    {}

    void ReadingTaken(const TReading& Reading) override
    {
        const std::lock_guard lock(FLock);
        try {
            FFile.Append(Reading);
        } catch (const ESkyglowFile& error) {
            FFailures.push_back(error.Message());
        }
    }
    void ReadingFailed(const std::string& Meter, const std::string& Message) override
    {
        const std::lock_guard lock(FLock);
        FFailures.push_back(Meter + ": " + Message);
    }
    void ReadingEnded() override { FSchedule.Notify(); }

    std::vector<std::string> failures()
    {
        const std::lock_guard lock(FLock);
        return FFailures;
    }

private:
    TSkyglowFile& FFile;
    TLogSchedule& FSchedule;
    std::mutex FLock;
    std::vector<std::string> FFailures;
};

// The zones' rules, as the IANA database states them, written out here
// rather than asked of a library: Madrid goes from +01:00 to +02:00 at 01:00
// UTC on the last Sunday of March, Sydney from +11:00 to +10:00 at 16:00 UTC
// on the Saturday before the first Sunday of April.
struct NightCase {
    std::string Zone;
    double Latitude, Longitude;
    std::string InstrumentId; // empty: the writer makes one from the meter
    bool MoonColumns;
    TUtcTime Start;                // the first tick, 20:00 local
    int Ticks;                     // ten minutes apart, up to 14:00 local the next day
    TUtcTime Change;               // the clocks change
    int OffsetBefore, OffsetAfter; // hours
    TUtcTime NextNoon;             // 12:00 local the next day
    std::string EveningFile, NextFile;
};

const NightCase nightCases[] = {
    {"Europe/Madrid", 40.447, -3.726, "MAD-1", false, utc(2026, 3, 28, 19), 17 * 6 + 1,
     utc(2026, 3, 29, 1), 1, 2, utc(2026, 3, 29, 10), "20260328_120000_MAD-1.dat",
     "20260329_120000_MAD-1.dat"},
    {"Australia/Sydney", -33.8597, 151.2048, "", true, utc(2026, 4, 4, 9), 19 * 6 + 1,
     utc(2026, 4, 4, 16), 11, 10, utc(2026, 4, 5, 2), "20260404_120000_SQM-LE-3911.dat",
     "20260405_120000_SQM-LE-3911.dat"},
};

// How many simulated seconds pass in one real second: ten minutes in a
// sixth of a second, a night in about twenty seconds.
constexpr double speed = 3600;

class LoggedNight : public testing::TestWithParam<NightCase> {};

TEST_P(LoggedNight, TwoFilesSplitAtLocalNoonWithTheSimulatorsValues)
{
    const NightCase& night = GetParam();
    const TProcessZone zone(night.Zone);
    TempDir dir;

    // The clock starts a little before the first tick, so that the tick is
    // still ahead when the logger begins.
    const TScaledClock clock(night.Start - minutes(5), speed);
    sqmsim::MeterSettings meter;
    meter.Temperature = 8.5;
    meter.Night = clock.Sky(night.Latitude, night.Longitude);
    meter.Night->Noise = 0;
    meter.NightAsked = true;
    sqmsim::LeSimulator simulator(meter);
    const TMeterSetup setup{ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())),
                            8000, TMeterAddress::DefaultBaudRate, std::nullopt};

    TSite site;
    site.Location = night.Zone + " - test site";
    site.Latitude = night.Latitude;
    site.Longitude = night.Longitude;
    site.Elevation = 650;
    site.InstrumentId = night.InstrumentId;
    // No zone of its own: the process's, as TZ sets it.
    TSkyglowFile file(site, {dir.path().string(), SkyglowDeviceType(setup), night.MoonColumns});

    TLogSchedule schedule(minutes(10), night.Ticks, clock);
    TNightSink sink(file, schedule);
    int skipped = 0;
    {
        const auto readers = MakeMeterReaders({setup}, sink, {true, &clock});
        TMeterReader& reader = *readers.front();
        const bool ended = schedule.Run(
            [&](TUtcTime) {
                if (!reader.Start())
                    ++skipped;
            },
            [&] { return !reader.Busy(); });
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(sink.failures(), std::vector<std::string>{});

    // The meter was asked for its calibration once in the whole night.
    const std::string received = simulator.received();
    std::size_t calibrationRequests = 0;
    for (std::size_t at = received.find("cx"); at != std::string::npos;
         at = received.find("cx", at + 2))
        ++calibrationRequests;
    EXPECT_EQ(calibrationRequests, 1u);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{night.EveningFile, night.NextFile}));

    const std::string fields = night.MoonColumns ? "9" : "6";
    long long previousUtc = 0;
    long long previousRowUtc = 0;
    std::size_t rows = 0;
    std::size_t beforeChange = 0;
    std::size_t afterChange = 0;
    double darkest = 0;
    double brightest = 99;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const SkyglowData data = readSkyglow(dir.path() / name);
        EXPECT_EQ(data.Header.size(), 35u);
        EXPECT_EQ(data.Values.at("Number of header lines"), "35");
        EXPECT_EQ(data.Values.at("Number of fields per line"), fields);
        EXPECT_EQ(data.Columns.size(), night.MoonColumns ? 9u : 6u);
        EXPECT_EQ(data.Values.at("Local timezone"), night.Zone);
        EXPECT_EQ(data.Values.at("Device type"), "SQM-LE");
        EXPECT_EQ(data.Values.at("SQM readout test ix"), "i,00000004,00000003,00000057,00003911");
        // Each night's header has the calibration, asked for in the first.
        EXPECT_EQ(data.Values.at("SQM readout test cx"), sqmsim::RealCalibrationReply);
        ASSERT_FALSE(data.Rows.empty());

        const bool evening = name == night.EveningFile;
        for (const auto& row : data.Rows) {
            SCOPED_TRACE(row[0]);
            const long long rowUtc = timeValue(row[0]);
            const long long rowLocal = timeValue(row[1]);
            EXPECT_GT(rowUtc, previousUtc);
            previousUtc = rowUtc;
            ++rows;

            // Local time is UTC plus the zone's offset of that moment.
            const bool changed = rowUtc >= ms(night.Change);
            (changed ? afterChange : beforeChange) += 1;
            const int offset = changed ? night.OffsetAfter : night.OffsetBefore;
            EXPECT_EQ(rowLocal - rowUtc, offset * 3600 * 1000LL);
            // The night ends at local noon: before it in the evening's file,
            // from it on in the next one.
            EXPECT_EQ(rowUtc < ms(night.NextNoon), evening);

            EXPECT_EQ(row[2], "8.5");
            // The brightness the simulator's sky had when it answered: the
            // reply is made after the previous reading ended (stamped on its
            // arrival) and before this one arrived, give or take the drift
            // between the system's two clocks that the logger's and the
            // simulator's clocks are anchored on. On a loaded machine a
            // reading may take many simulated minutes, so the window is
            // bounded by the readings themselves, not by a fixed span.
            const double brightness = numberValue(row[5]);
            const long long answeredAfter =
                (previousRowUtc != 0 ? previousRowUtc : rowUtc - 10 * 60 * 1000) - 2 * 60 * 1000;
            previousRowUtc = rowUtc;
            double low = 99;
            double high = 0;
            for (long long at = answeredAfter; at <= rowUtc + 2 * 60 * 1000; at += 10 * 1000) {
                const double sky = sqmsim::skyBrightness(*meter.Night, at / 1000.0);
                low = std::min(low, sky);
                high = std::max(high, sky);
            }
            EXPECT_GE(brightness, low - 0.011);
            EXPECT_LE(brightness, high + 0.011);
            darkest = std::max(darkest, brightness);
            brightest = std::min(brightest, brightness);

            if (night.MoonColumns) {
                // The program's Moon against the simulator's own rougher one.
                EXPECT_NEAR(numberValue(row[7]),
                            sqmsim::moonAltitude(night.Latitude, night.Longitude, rowUtc / 1000.0),
                            3.0);
                EXPECT_NEAR(numberValue(row[8]), 100 * sqmsim::moonIllumination(rowUtc / 1000.0),
                            5.0);
            }
        }
    }
    // A night was logged, with the clocks' change inside it; a reading that
    // ran into its next tick would skip it, and a loaded machine may do that
    // now and then.
    EXPECT_LE(rows + static_cast<std::size_t>(skipped), static_cast<std::size_t>(night.Ticks));
    EXPECT_GE(rows, static_cast<std::size_t>(night.Ticks) / 2);
    EXPECT_GT(beforeChange, 0u);
    EXPECT_GT(afterChange, 0u);
    // Darker than twilight at the darkest, with the Moon of that night up;
    // daylight at the brightest.
    EXPECT_GT(darkest, 19.0);
    EXPECT_LT(brightest, 17.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, LoggedNight, testing::ValuesIn(nightCases),
                         [](const testing::TestParamInfo<NightCase>& tested) {
                             std::string name = tested.param.Zone;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

} // namespace
