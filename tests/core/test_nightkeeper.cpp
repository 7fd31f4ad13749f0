// The logger's nights: when a night ends at a site (the Sun back above -12
// degrees in the morning), checked against the simulator's own Sun; and a
// whole night logged by the logger's own parts (its schedule, its meter
// reader, the store's writer, the nights' output and the MQTT publisher) on
// a clock as fast as the simulated meter's night sky, summed up once into
// the store and retained on a real broker. Also run under ThreadSanitizer.
#include "nights/NightKeeper.h"
#include "output/MqttPublisher.h"
#include "output/NightOutputs.h"
#include "output/SqliteStore.h"
#include "output/StoreWriter.h"
#include "reading/MeterAddress.h"
#include "reading/MeterReader.h"
#include "reading/Schedule.h"
#include "tests/support/LogLines.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/ScaledClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using Json = nlohmann::json;

double simSun(const TGeoPosition& site, TUtcTime moment)
{
    return sqmsim::sunAltitude(site.Latitude, site.Longitude,
                               duration<double>(moment.time_since_epoch()).count());
}

struct EndCase {
    const char* Name;
    TGeoPosition Site;
    const char* Zone;
    std::string Night;
    // The local noon that ends the night, UTC; the end itself when the Sun
    // does not cross -12 degrees that morning.
    TUtcTime NextNoon;
    bool Crosses;
};

const EndCase endCases[] = {
    {"Madrid in winter",
     {40.4168, -3.7038, 650},
     "Europe/Madrid",
     "2026-12-17",
     utc(2026, 12, 18, 11),
     true},
    {"Sydney in winter",
     {-33.8597, 151.2048, 0},
     "Australia/Sydney",
     "2026-06-20",
     utc(2026, 6, 21, 2),
     true},
    {"the night the clocks go forward",
     {40.4168, -3.7038, 650},
     "Europe/Madrid",
     "2026-03-28",
     utc(2026, 3, 29, 10),
     true},
    {"midnight Sun",
     {69.6492, 18.9553, 0},
     "Europe/Oslo",
     "2026-06-20",
     utc(2026, 6, 21, 10),
     false},
    {"polar night",
     {80.0, 15.6267, 0},
     "Arctic/Longyearbyen",
     "2026-12-17",
     utc(2026, 12, 18, 11),
     false},
};

TEST(NightEnd, TheSunBackAboveMinusTwelveInTheMorning)
{
    for (const EndCase& c : endCases) {
        SCOPED_TRACE(c.Name);
        const TTimeZone zone = TTimeZone::Named(c.Zone);
        const TUtcTime end = NightEnd(c.Night, c.Site, zone);
        if (!c.Crosses) {
            EXPECT_EQ(end, c.NextNoon);
            continue;
        }
        // In the morning, where the simulator's Sun is at -12 degrees and
        // rising.
        EXPECT_LT(end, c.NextNoon);
        EXPECT_GT(end, c.NextNoon - hours(12));
        EXPECT_NEAR(simSun(c.Site, end), NightEndSunAltitude, 0.05);
        EXPECT_LT(simSun(c.Site, end - minutes(5)), NightEndSunAltitude);
        EXPECT_GT(simSun(c.Site, end + minutes(5)), NightEndSunAltitude);

        // The last night that has ended, around that moment and later.
        const std::string before = LastEndedNight(end - minutes(1), c.Site, zone);
        EXPECT_LT(before, c.Night);
        EXPECT_EQ(LastEndedNight(end, c.Site, zone), c.Night);
        EXPECT_EQ(LastEndedNight(c.NextNoon + hours(6), c.Site, zone), c.Night);
        EXPECT_EQ(LastEndedNight(c.NextNoon - hours(14), c.Site, zone), before);
    }
}

// Where the logger's readings go: the store's writer; the nights' output
// stands in front of it as it does in lumivar-cli log.
class TStoreSink : public TReadingSink {
public:
    TStoreSink(TStoreWriter& writer, TLogSchedule& schedule)
        : FWriter(writer)
        , FSchedule(schedule)
    {}

    void ReadingTaken(const TReading& Reading) override { FWriter.Add(Reading); }
    void ReadingFailed(const std::string& Meter, const std::string& Text) override
    {
        const std::lock_guard lock(FLock);
        FFailures.push_back(Meter + ": " + Text);
    }
    void ReadingEnded() override { FSchedule.Notify(); }

    std::vector<std::string> failures()
    {
        const std::lock_guard lock(FLock);
        return FFailures;
    }

private:
    TStoreWriter& FWriter;
    TLogSchedule& FSchedule;
    std::mutex FLock;
    std::vector<std::string> FFailures;
};

// How many simulated seconds pass in one real second: ten minutes in a
// third of a second, the night in about half a minute.
constexpr double keeperSpeed = 1800;

TEST(NightKeeper, AWholeNightLoggedIsSummedUpOnceIntoTheStoreAndTheBroker)
{
    const TGeoPosition site{40.4168, -3.7038, 650};
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    TempDir dir;
    const std::string db = dir.file("station.db");
    TestBroker broker;
    LogLines log;

    // From 20:00 to 08:50 local, ten minutes apart; the clock starts a
    // little before the first tick.
    const TScaledClock clock(utc(2026, 12, 17, 19) - minutes(5), keeperSpeed);
    sqmsim::MeterSettings meter;
    meter.Serial = 3911;
    meter.Night = clock.Sky(site.Latitude, site.Longitude);
    meter.Night->Noise = 0;
    meter.Night->CloudShare = 0.3;
    meter.Night->CloudPattern = 7;
    meter.NightAsked = true;
    sqmsim::LeSimulator simulator(meter);
    const TMeterSetup setup{ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())),
                            8000, TMeterAddress::DefaultBaudRate, std::nullopt};

    TMqttOptions mqttOptions;
    mqttOptions.Broker = ParseMqttUrl(broker.url());
    mqttOptions.QueueFile = dir.file("mqtt-queue.db");
    mqttOptions.RetryFirstMs = 100;
    mqttOptions.RetryLastMs = 400;
    mqttOptions.Nights = true;
    TMqttPublisher publisher(mqttOptions, log.sink());
    TStoreWriterOptions storeOptions;
    storeOptions.QueueFile = dir.file("store-queue.db");
    storeOptions.StoreKey = db;
    TStoreWriter writer(std::make_unique<TSqliteStore>(db), storeOptions, log.sink());

    TLogSchedule schedule(minutes(10), 13 * 6, clock);
    TStoreSink store(writer, schedule);
    {
        TNightTargets targets;
        targets.Position = site;
        targets.TimeZone = "Europe/Madrid";
        targets.Db = db;
        targets.Publisher = &publisher;
        targets.Log = log.sink();
        TNightOutputs nights(targets, store);
        const auto readers = MakeMeterReaders({setup}, nights, {false, &clock});
        TMeterReader& reader = *readers.front();
        EXPECT_TRUE(
            schedule.Run([&](TUtcTime) { reader.Start(); }, [&] { return !reader.Busy(); }));
        nights.Close();
    }
    writer.Stop();
    EXPECT_EQ(store.failures(), std::vector<std::string>{});

    // Summed up once, from the night's readings up to the first one taken
    // with the Sun above -12 degrees, as the nights' analysis sums them up.
    const std::vector<TReading> readings = TSqliteStore(db, TStoreAccess::Read).Readings();
    ASSERT_GT(readings.size(), 70u);
    std::vector<TNightSample> samples;
    for (const TReading& reading : readings) {
        samples.push_back({reading.TimeUtc, reading.Brightness});
        if (reading.TimeUtc > utc(2026, 12, 18, 3) && simSun(site, reading.TimeUtc) > -12)
            break;
    }
    ASSERT_LT(samples.size(), readings.size());
    const auto expected = SummariseNights(AnalyseReadings(samples, site), site, zone, "00003911");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(expected[0].Night, "2026-12-17");
    ASSERT_TRUE(expected[0].ClearFraction);
    EXPECT_GT(*expected[0].ClearFraction, 0.0);
    EXPECT_LT(*expected[0].ClearFraction, 1.0);

    const std::vector<TNightSummary> kept = TSqliteStore(db, TStoreAccess::Read).Nights();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(NightSummaryJson(kept[0]), NightSummaryJson(expected[0]));
    std::size_t summed = 0;
    for (const std::string& line : log.lines())
        summed += line.find("is summed up") != std::string::npos;
    EXPECT_EQ(summed, 1u) << testing::PrintToString(log.lines());

    // Retained on the broker, for whoever subscribes later.
    TestSubscriber subscriber(broker, {"lumivar/00003911/night"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    ASSERT_TRUE(subscriber.waitFor([](const auto& got) { return !got.empty(); }));
    EXPECT_TRUE(subscriber.messages()[0].Retained);
    EXPECT_EQ(subscriber.messages()[0].Payload, NightSummaryJson(expected[0]).dump());
    publisher.Stop();
}

} // namespace
