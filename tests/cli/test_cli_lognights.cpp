// lumivar-cli log sums up the last night that has ended: a logger started
// after the night (as one restarted in the morning is) finds the night's
// readings in its store, keeps the summary in the store's "nights" table and
// publishes it retained with Home Assistant sensors; a second run does not
// sum the night up again, and a summary made while the broker is away
// reaches it when it is back. The store holds three days of readings up to
// now, of the simulator's own night sky with cloud banks; which night has
// ended last is told by the simulator's own Sun, apart from the program's.
#include "astro/TimeZone.h"
#include "nights/NightSummary.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "reading/Reading.h"
#include "tests/cli/CliTest.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::json;
using Message = TestSubscriber::Message;

constexpr double Latitude = 40.4168;
constexpr double Longitude = -3.7038;
const std::string Zone = "Europe/Madrid";
const std::string NightTopic = "lumivar/00003911/night";
const std::vector<std::string> SummaryKeys = {"night",
                                              "meter",
                                              "latitude",
                                              "longitude",
                                              "readings",
                                              "astronomical_readings",
                                              "astronomical_start",
                                              "astronomical_end",
                                              "darkest",
                                              "median_astronomical",
                                              "median_clear_moonless",
                                              "clear_fraction",
                                              "moon_illumination"};

double unixSeconds(TUtcTime moment)
{
    return duration<double>(moment.time_since_epoch()).count();
}

// The evening's date of the last night that has ended by now: the Sun's
// latest rise through -12 degrees, by the simulator's Sun, a minute at a
// time; the morning it rose is the day after the evening.
std::string lastEndedNight(TUtcTime now)
{
    const auto altitude = [](TUtcTime moment) {
        return sqmsim::sunAltitude(Latitude, Longitude, unixSeconds(moment));
    };
    for (TUtcTime at = floor<minutes>(now); at > now - hours(48); at -= minutes(1)) {
        if (altitude(at) > -12 && altitude(at - minutes(1)) <= -12) {
            const TLocalTime local = TTimeZone::Named(Zone).ToLocal(at);
            const year_month_day evening{floor<days>(local) - days(1)};
            return isoUtcText(TUtcTime(sys_days(evening).time_since_epoch())).substr(0, 10);
        }
    }
    return {};
}

// The brightness as the meter's reply has it: a sign and five characters,
// " 08.69", "-01.20".
std::string replyField(double brightness)
{
    std::string digits = formatFixed(std::abs(brightness), 2);
    digits.insert(0, 5 - std::min<std::size_t>(5, digits.size()), '0');
    return (brightness < 0 ? "-" : " ") + digits;
}

bool hasSuffix(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class CliLogNights : public testing::TestWithParam<StoreKind> {
protected:
    CliLogNights()
    {
        sqmsim::MeterSettings settings;
        settings.Serial = 3911;
        settings.Brightness = 19.84;
        Meters = std::make_unique<sqmsim::LeSimulator>(settings);

        // Three days of five-minute readings up to ten minutes ago.
        sqmsim::NightSky sky;
        sky.Latitude = Latitude;
        sky.Longitude = Longitude;
        sky.CloudShare = 0.3;
        sky.CloudPattern = 7;
        const TUtcTime now = floor<minutes>(TUtcTime(floor<milliseconds>(system_clock::now())));
        std::vector<TReading> readings;
        for (TUtcTime at = now - hours(72); at < now - minutes(10); at += minutes(5)) {
            const double brightness =
                std::round(sqmsim::skyBrightness(sky, unixSeconds(at)) * 100) / 100;
            TReading reading;
            reading.Meter = address();
            SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,00003911");
            SetReadingUnitData(reading,
                               "r," + replyField(brightness) +
                                   "m,0000000004Hz,0000130978c,0000000.284s,-002.7C",
                               at);
            readings.push_back(reading);
            // The same in skyglow files, a night a file from local noon, as
            // the format has them: UTC and local time, temperature, counts,
            // frequency, brightness.
            const TLocalTime local = TTimeZone::Named(Zone).ToLocal(at);
            const year_month_day evening{floor<days>(local - hours(12))};
            const std::string date = isoUtcText(TUtcTime(sys_days(evening).time_since_epoch()));
            std::string& file = SkyglowFiles[date.substr(0, 4) + date.substr(5, 2) +
                                             date.substr(8, 2) + "_120000_Casa.dat"];
            if (file.empty())
                file = "# Community Standard Skyglow Data Format 1.0\r\n# Instrument ID: Casa\r\n";
            file += isoUtcText(at).substr(0, 23) + ";" + isoDateTimeText(local).substr(0, 23) +
                    ";-2.7;130978;4;" + formatFixed(brightness, 2) + "\r\n";
        }
        OpenReadingStore(Db)->Add(readings);
        Night = lastEndedNight(now);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(Meters->tcpPort(0)); }

    // One tick of the logger with the store, the broker and the site.
    TRunResult log(const TestBroker& broker)
    {
        return runCli({"log",          address(),
                       "--every",      "1s",
                       "--count",      "1",
                       "--db",         Db,
                       "--db-queue",   Dir.file("store-queue.db"),
                       "--mqtt",       broker.url(),
                       "--mqtt-queue", Dir.file("mqtt-queue.db"),
                       "--lat",        "40.4168",
                       "--lon",        "-3.7038",
                       "--tz",         Zone});
    }

    // What lumivar-cli nights tells of the night from the same store.
    Json nightsSays()
    {
        const TRunResult result =
            runCli({"nights", "--db", Db, "--lat", "40.4168", "--lon", "-3.7038", "--tz", Zone,
                    "--from", Night, "--to", Night, "--format", "json"});
        EXPECT_EQ(result.Status, 0) << result.Err;
        const Json list = Json::parse(result.Out);
        EXPECT_EQ(list.size(), 1u) << result.Out;
        return list.empty() ? Json() : list[0];
    }

    std::vector<Json> storedNights()
    {
        std::vector<Json> nights;
        for (const TNightSummary& night : OpenReadingStore(Db, TStoreAccess::Read)->Nights())
            nights.push_back(Json::parse(NightSummaryJson(night).dump()));
        return nights;
    }

    std::string summedUp() const
    {
        return "The night of " + Night + " of meter 00003911 is summed up";
    }

    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    std::string Db = Store.name();
    std::map<std::string, std::string> SkyglowFiles; // by name
    std::unique_ptr<sqmsim::LeSimulator> Meters;
    std::string Night;
};

INSTANTIATE_TEST_SUITE_P(Stores, CliLogNights,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// What the broker and the files get whatever the store: once, beside an
// SQLite store.
class CliLogNightsOnce : public CliLogNights {};

INSTANTIATE_TEST_SUITE_P(Stores, CliLogNightsOnce, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

TEST_P(CliLogNights, TheLastNightOnceInTheStoreAndRetainedWithItsSensors)
{
    ASSERT_FALSE(Night.empty());
    TestBroker broker;
    TestSubscriber live(broker, {"lumivar/#", "homeassistant/#"});
    ASSERT_TRUE(live.waitSubscribed());

    const TRunResult first = log(broker);
    ASSERT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(occurrences(first.Err, "is summed up"), 1u) << first.Err;
    EXPECT_NE(first.Err.find(summedUp()), std::string::npos) << first.Err;

    const Json expected = nightsSays();
    ASSERT_EQ(storedNights(), std::vector<Json>{expected});
    // A night of cloud banks: some of it clear, some not.
    EXPECT_GT(expected["clear_fraction"].get<double>(), 0.0);
    EXPECT_LT(expected["clear_fraction"].get<double>(), 1.0);

    // A second run finds the night kept and leaves it be.
    const TRunResult second = log(broker);
    ASSERT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(second.Err.find("summed up"), std::string::npos) << second.Err;
    EXPECT_EQ(storedNights(), std::vector<Json>{expected});

    // Retained: a subscriber that comes later gets it at once, once.
    TestSubscriber later(broker, {NightTopic});
    ASSERT_TRUE(later.waitSubscribed());
    ASSERT_TRUE(later.waitFor([](const std::vector<Message>& got) { return !got.empty(); }));
    const Message night = later.messages().front();
    EXPECT_TRUE(night.Retained);
    EXPECT_EQ(night.Qos, 1);
    const Json payload = Json::parse(night.Payload);
    EXPECT_EQ(payload, expected);
    std::vector<std::string> keys;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(night.Payload);
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, SummaryKeys);
    EXPECT_EQ(live.on(NightTopic).size(), 1u);

    // The meter's device has three sensors of the night besides its own.
    struct Sensor {
        std::string Key, Unit, Expression;
    };
    const Sensor sensors[] = {
        {"night_darkest", "mag/arcsec\u00B2", "value_json.darkest"},
        {"night_clear", "%", "value_json.clear_fraction"},
        {"night_clear_moonless_median", "mag/arcsec\u00B2", "value_json.median_clear_moonless"},
    };
    for (const Sensor& sensor : sensors) {
        const std::string topic = "homeassistant/sensor/lumivar_00003911_" + sensor.Key + "/config";
        const auto configs = live.on(topic);
        ASSERT_FALSE(configs.empty()) << topic;
        const Json config = Json::parse(configs.front().Payload);
        EXPECT_EQ(config["state_topic"], NightTopic) << topic;
        EXPECT_EQ(config["unit_of_measurement"], sensor.Unit) << topic;
        EXPECT_EQ(config["unique_id"], "lumivar_00003911_" + sensor.Key);
        EXPECT_NE(config["value_template"].get<std::string>().find(sensor.Expression),
                  std::string::npos)
            << config.dump();
        EXPECT_EQ(config["device"]["identifiers"], Json::array({"lumivar_00003911"}));
    }
    std::size_t configs = 0;
    for (const Message& message : live.messages())
        configs += message.Topic.rfind("homeassistant/", 0) == 0 &&
                   hasSuffix(message.Topic, "/config") &&
                   message.Topic.find("_night_") != std::string::npos;
    // Each run publishes the three once.
    EXPECT_EQ(configs, 6u);
}

TEST_P(CliLogNightsOnce, ASummaryMadeWhileTheBrokerIsAwayArrivesWhenItIsBack)
{
    ASSERT_FALSE(Night.empty());
    TestBroker broker;
    broker.stop();
    const TRunResult away = log(broker);
    ASSERT_EQ(away.Status, 0) << away.Err;
    EXPECT_NE(away.Err.find(summedUp()), std::string::npos) << away.Err;
    EXPECT_NE(away.Err.find("cannot be reached"), std::string::npos) << away.Err;
    // The summary is the night as it stood when it was made: run between the
    // night's end and the local noon that closes it, the next run's reading
    // still joins the night in the store, but not the kept summary.
    const Json summary = nightsSays();
    EXPECT_EQ(storedNights(), std::vector<Json>{summary});

    broker.start();
    TestSubscriber subscriber(broker, {NightTopic});
    ASSERT_TRUE(subscriber.waitSubscribed());
    const TRunResult back = log(broker);
    ASSERT_EQ(back.Status, 0) << back.Err;
    EXPECT_EQ(back.Err.find("summed up"), std::string::npos) << back.Err;
    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Message>& got) { return !got.empty(); }))
        << back.Err;
    EXPECT_EQ(Json::parse(subscriber.messages().front().Payload), summary);
    EXPECT_EQ(storedNights(), std::vector<Json>{summary});
}

// With skyglow files and no store, the night is read back from the files and
// its summary goes beside the night's file as JSON, once.
TEST_P(CliLogNightsOnce, WithSkyglowFilesAloneTheSummaryGoesBesideThem)
{
    ASSERT_FALSE(Night.empty());
    const fs::path folder = Dir.path() / "sky";
    fs::create_directories(folder);
    for (const auto& [name, content] : SkyglowFiles)
        writeWholeFile(folder / name, content);
    const std::vector<std::string> args = {"log",       address(),       "--every",
                                           "1s",        "--count",       "1",
                                           "--skyglow", folder.string(), "--instrument-id",
                                           "Casa",      "--lat",         "40.4168",
                                           "--lon",     "-3.7038",       "--tz",
                                           Zone};

    const TRunResult first = runCli(args);
    ASSERT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(occurrences(first.Err, "is summed up"), 1u) << first.Err;
    const std::string evening = Night.substr(0, 4) + Night.substr(5, 2) + Night.substr(8, 2);
    const fs::path summary = folder / (evening + "_120000_Casa.json");
    ASSERT_TRUE(fs::exists(summary)) << first.Err;

    const TRunResult nights =
        runCli({"nights", "--skyglow", folder.string(), "--lat", "40.4168", "--lon", "-3.7038",
                "--tz", Zone, "--from", Night, "--to", Night, "--format", "json"});
    ASSERT_EQ(nights.Status, 0) << nights.Err;
    const Json expected = Json::parse(nights.Out);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(Json::parse(readWholeFile(summary)), expected[0]);
    EXPECT_EQ(expected[0]["meter"], "Casa");

    const TRunResult second = runCli(args);
    ASSERT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(second.Err.find("summed up"), std::string::npos) << second.Err;
    std::size_t summaries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        summaries += entry.path().extension() == ".json";
    EXPECT_EQ(summaries, 1u);
}

} // namespace
