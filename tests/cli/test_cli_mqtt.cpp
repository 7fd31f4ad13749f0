// lumivar-cli log --mqtt and collect against a real broker on loopback: what
// a subscriber sees of each reading, the statuses, the Last Will, the
// discovery configs, credentials, TLS, a broker that goes away, and a
// collector that stores what two loggers publish.
#include "output/JsonReading.h"
#include "output/MqttPublisher.h"
#include "output/ReadingStore.h"
#include "tests/cli/CliTest.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sqmsim::LeOptions;
using sqmsim::LeSimulator;
using sqmsim::MeterSettings;
using Json = nlohmann::json;
using Message = TestSubscriber::Message;

const std::vector<std::string> ReadingKeys = {
    "time_utc", "time_local", "brightness", "temperature", "nelm",   "frequency_hz", "counts",
    "period_s", "protocol",   "model",      "feature",     "serial", "meter"};

std::vector<std::string> payloadsOf(const std::vector<Message>& messages)
{
    std::vector<std::string> payloads;
    for (const Message& message : messages)
        payloads.push_back(message.Payload);
    return payloads;
}

std::size_t countOn(const std::vector<Message>& messages, const std::string& suffix)
{
    std::size_t count = 0;
    for (const Message& message : messages)
        count +=
            message.Topic.size() >= suffix.size() &&
            message.Topic.compare(message.Topic.size() - suffix.size(), suffix.size(), suffix) == 0;
    return count;
}

// Publishes one message as any client of the broker could, with QoS 1, and
// waits until the broker has it.
void publishRaw(const TestBroker& broker, const std::string& topic, const std::string& payload)
{
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.port(), 60), MOSQ_ERR_SUCCESS);
    static bool published = false;
    published = false;
    mosquitto_publish_callback_set(client, [](mosquitto*, void*, int) { published = true; });
    ASSERT_EQ(mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, false),
              MOSQ_ERR_SUCCESS);
    for (int turn = 0; turn < 600 && !published; ++turn)
        mosquitto_loop(client, 100, 1);
    EXPECT_TRUE(published);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
}

class CliMqtt : public testing::Test {
protected:
    CliMqtt()
    {
        MeterSettings settings;
        settings.Serial = 3911;
        settings.Brightness = 19.84;
        Meters = std::make_unique<LeSimulator>(settings);
    }

    // The logger's arguments for the meter, the broker and a queue of the
    // test's own, followed by more.
    std::vector<std::string> logArgs(const TestBroker& broker, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {
            "log",    address(*Meters), "--every",      "1s",
            "--mqtt", broker.url(),     "--mqtt-queue", Dir.file("queue.db")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::string credentialsFile(const std::string& user, const std::string& password)
    {
        const std::string name = Dir.file("credentials-" + std::to_string(++Files));
        std::ofstream(name) << "# the station's account\nusername = " << user
                            << "\npassword = " << password << "\n";
        return name;
    }

    TempDir Dir;
    std::unique_ptr<LeSimulator> Meters;
    int Files = 0;
};

// The collector's tests of its store, for each kind of store.
class CliCollect : public CliMqtt, public testing::WithParamInterface<StoreKind> {
protected:
    bool postgres() const { return GetParam() == StoreKind::Postgres; }

    TestStore Store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Stores, CliCollect,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

const std::string Reading3911 = "lumivar/00003911/reading";
const std::string Status3911 = "lumivar/00003911/status";

// Each reading once, as the JSON line it also wrote; "online" while it runs
// and "offline" at its end, both retained; the discovery configs, retained.
TEST_F(CliMqtt, EachReadingWithItsStatusAndDiscoveryConfigs)
{
    TestBroker broker;
    TestSubscriber subscriber(broker, {"lumivar/#", "homeassistant/#"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    const std::string jsonl = Dir.file("readings.jsonl");
    const TRunResult result = runCli(logArgs(broker, {"--count", "3", "--jsonl", jsonl}));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");

    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Message>& messages) {
        return countOn(messages, "/reading") >= 3 && countOn(messages, "/status") >= 2;
    }));
    const std::vector<Message> readings = subscriber.on(Reading3911);
    EXPECT_EQ(payloadsOf(readings), linesOf(readWholeFile(jsonl)));
    for (const Message& message : readings) {
        EXPECT_EQ(message.Qos, 1);
        std::vector<std::string> keys;
        const auto object = nlohmann::ordered_json::parse(message.Payload);
        for (const auto& [key, value] : object.items())
            keys.push_back(key);
        EXPECT_EQ(keys, ReadingKeys);
    }
    EXPECT_EQ(payloadsOf(subscriber.on(Status3911)),
              (std::vector<std::string>{"online", "offline"}));

    // A subscriber that comes later finds the status and the configs kept.
    TestSubscriber later(broker, {"lumivar/+/status", "homeassistant/#"});
    ASSERT_TRUE(
        later.waitFor([](const std::vector<Message>& messages) { return messages.size() >= 4; }));
    std::map<std::string, Message> kept;
    for (const Message& message : later.messages()) {
        EXPECT_TRUE(message.Retained) << message.Topic;
        kept[message.Topic] = message;
    }
    EXPECT_EQ(kept.at(Status3911).Payload, "offline");
    for (const char* quantity : {"brightness", "temperature", "nelm"}) {
        const std::string topic =
            std::string("homeassistant/sensor/lumivar_00003911_") + quantity + "/config";
        ASSERT_EQ(kept.count(topic), 1u) << topic;
        const Json config = Json::parse(kept.at(topic).Payload);
        EXPECT_EQ(config["state_topic"], Reading3911);
        EXPECT_EQ(config["device"]["identifiers"][0], "lumivar_00003911");
    }
    EXPECT_EQ(Json::parse(kept.at("homeassistant/sensor/lumivar_00003911_brightness/config")
                              .Payload)["unit_of_measurement"],
              "mag/arcsec\u00B2");
}

TEST_F(CliMqtt, LastWillSaysOfflineWhenTheLoggerIsKilled)
{
    TestBroker broker;
    TestSubscriber subscriber(broker, {Status3911, Reading3911});
    ASSERT_TRUE(subscriber.waitSubscribed());
    const auto logger = startCli(logArgs(broker));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return countOn(messages, "/reading") >= 1; }));
    EXPECT_EQ(payloadsOf(subscriber.on(Status3911)), std::vector<std::string>{"online"});
    logger->signal(SIGKILL);
    ASSERT_TRUE(logger->wait(60s));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return countOn(messages, "/status") >= 2; }));
    EXPECT_EQ(payloadsOf(subscriber.on(Status3911)),
              (std::vector<std::string>{"online", "offline"}));
    TestSubscriber later(broker, {Status3911});
    ASSERT_TRUE(
        later.waitFor([](const std::vector<Message>& messages) { return !messages.empty(); }));
    EXPECT_EQ(later.messages()[0].Payload, "offline");
    EXPECT_TRUE(later.messages()[0].Retained);
}

// A wrong password is told, never shown, and tried again until the broker
// takes it; the readings taken meanwhile then arrive.
TEST_F(CliMqtt, WrongPasswordIsToldClearlyAndTriedAgain)
{
    const std::string secret = "s3cret-of-the-station";
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from the environment");
        TestBroker broker({.Users = {{"station", "another-password"}}});
        TChildProcess::TEnvironment environment;
        std::vector<std::string> more = {"--jsonl", Dir.file("readings.jsonl")};
        if (fromFile) {
            more.push_back("--mqtt-credentials");
            more.push_back(credentialsFile("station", secret));
        } else {
            environment = {{"LUMIVAR_MQTT_USERNAME", "station"}, {"LUMIVAR_MQTT_PASSWORD", secret}};
        }
        std::filesystem::remove(Dir.file("queue.db"));
        std::filesystem::remove(Dir.file("readings.jsonl"));
        const auto logger = startCli(logArgs(broker, more), environment);
        ASSERT_TRUE(logger->waitForOutput(
            [](const std::string&, const std::string& err) {
                return err.find("check the user name and password") != std::string::npos;
            },
            60s))
            << logger->err();
        EXPECT_NE(logger->err().find("MQTT broker 127.0.0.1:" + std::to_string(broker.port()) +
                                     " refused the connection (Connection Refused: not "
                                     "authorised): check the user name and password. Readings "
                                     "wait in the queue until it takes them; trying again."),
                  std::string::npos)
            << logger->err();

        broker.setUsers({{"station", secret}});
        broker.stop();
        broker.start();
        TestSubscriber subscriber(broker, {Reading3911},
                                  {.Username = "station", .Password = secret});
        ASSERT_TRUE(subscriber.waitFor(
            [](const std::vector<Message>& messages) { return messages.size() >= 3; }));
        logger->signal(SIGTERM);
        EXPECT_EQ(logger->wait(60s), 0);
        EXPECT_NE(logger->err().find("takes readings again"), std::string::npos) << logger->err();
        // The readings are all there, in order, each once.
        EXPECT_TRUE(subscriber.waitFor([&](const std::vector<Message>& messages) {
            return payloadsOf(messages) == linesOf(readWholeFile(Dir.file("readings.jsonl")));
        }));
        EXPECT_EQ(logger->err().find(secret), std::string::npos);
        EXPECT_EQ(logger->out().find(secret), std::string::npos);
    }
}

// The broker goes away for a few ticks and comes back: every reading taken
// meanwhile arrives once, in order.
TEST_F(CliMqtt, BrokerAwayForAFewTicks)
{
    TestBroker broker({.Persistence = true});
    TestSubscriber subscriber(broker, {Reading3911}, {.PersistentId = "lumivar-cli-test"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    const std::string jsonl = Dir.file("readings.jsonl");
    const auto logger = startCli(logArgs(broker, {"--jsonl", jsonl}));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() >= 2; }));

    broker.stop();
    const std::size_t before = linesOf(readWholeFile(jsonl)).size();
    ASSERT_TRUE(eventually([&] { return linesOf(readWholeFile(jsonl)).size() >= before + 3; }));
    broker.start();
    ASSERT_TRUE(subscriber.waitFor(
        [&](const std::vector<Message>& messages) { return messages.size() >= before + 5; }));
    logger->signal(SIGTERM);
    EXPECT_EQ(logger->wait(60s), 0);
    EXPECT_NE(logger->err().find("cannot be reached"), std::string::npos) << logger->err();
    // QoS 1 is "at least once": a reading on its way when the broker went
    // may come again after it is back, right where it was. Every other one
    // comes once, all in order.
    auto firstCopies = [](const std::vector<std::string>& payloads) {
        std::vector<std::string> first;
        std::set<std::string> seen;
        for (const std::string& payload : payloads)
            if (seen.insert(payload).second)
                first.push_back(payload);
        return first;
    };
    EXPECT_TRUE(subscriber.waitFor([&](const std::vector<Message>& messages) {
        return firstCopies(payloadsOf(messages)) == linesOf(readWholeFile(jsonl));
    })) << logger->err()
        << "published:\n"
        << testing::PrintToString(payloadsOf(subscriber.messages())) << "\nwritten:\n"
        << testing::PrintToString(linesOf(readWholeFile(jsonl)));
    // Those taken once the broker was away were never on their way before.
    const std::vector<std::string> payloads = payloadsOf(subscriber.messages());
    const std::vector<std::string> lines = linesOf(readWholeFile(jsonl));
    for (std::size_t line = before + 1; line < lines.size(); ++line)
        EXPECT_EQ(std::count(payloads.begin(), payloads.end(), lines[line]), 1) << lines[line];
}

// Readings queued by a run that ended while the broker was away go out with
// the next run, before its own.
TEST_F(CliMqtt, AQueueOutlivesTheLogger)
{
    TestBroker broker;
    broker.stop();
    const std::string first = Dir.file("first.jsonl");
    TRunResult result = runCli(logArgs(broker, {"--count", "3", "--jsonl", first}));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_NE(result.Err.find("cannot be reached"), std::string::npos) << result.Err;

    broker.start();
    TestSubscriber subscriber(broker, {Reading3911});
    ASSERT_TRUE(subscriber.waitSubscribed());
    const std::string second = Dir.file("second.jsonl");
    result = runCli(logArgs(broker, {"--count", "1", "--jsonl", second}));
    EXPECT_EQ(result.Status, 0) << result.Err;
    std::vector<std::string> expected = linesOf(readWholeFile(first));
    ASSERT_EQ(expected.size(), 3u);
    expected.push_back(readWholeFile(second).substr(0, readWholeFile(second).size() - 1));
    EXPECT_TRUE(subscriber.waitFor([&](const std::vector<Message>& messages) {
        return payloadsOf(messages) == expected;
    })) << testing::PrintToString(payloadsOf(subscriber.messages()));
}

TEST_F(CliMqtt, TlsWithTheGivenCertificatesAndATopicPrefix)
{
    TestBroker broker({.Tls = true});
    TestSubscriber subscriber(broker, {"observatory/sqm/#"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TRunResult result = runCli(logArgs(broker, {"--count", "1", "--mqtt-ca", broker.caFile(),
                                                "--topic-prefix", "observatory/sqm"}));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Message>& messages) {
        return countOn(messages, "observatory/sqm/00003911/reading") == 1;
    })) << result.Err
        << [&] {
               std::string topics;
               for (const Message& message : subscriber.messages())
                   topics += message.Topic + "\n";
               return topics;
           }();

    // A broker that no given certificate vouches for is not trusted.
    std::filesystem::remove(Dir.file("queue.db"));
    result = runCli(logArgs(broker, {"--count", "1", "--mqtt-ca", broker.otherCaFile()}));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_NE(result.Err.find("MQTT broker localhost:" + std::to_string(broker.port()) +
                              " cannot be reached"),
              std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find("certificate verify failed"), std::string::npos) << result.Err;
}

TEST_F(CliMqtt, ArgumentsThatMakeNoConnection)
{
    const std::string unreadable = Dir.file("unreadable");
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {{"--mqtt-ca", "ca.crt"}, 2, "--mqtt-ca requires --mqtt"},
        {{"--mqtt", "http://broker"}, 2, "'http://broker' is not an MQTT broker address"},
        {{"--mqtt", "mqtt://station:hunter2@broker"}, 2, "user name or password"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", Dir.file("ca.crt")},
         2,
         "--mqtt-ca is for a broker reached over TLS: give an mqtts:// URL."},
        {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", Dir.file("ca.crt")},
         2,
         "--mqtt-ca: " + Dir.file("ca.crt") + " cannot be read: No such file or directory."},
        {{"--mqtt", "mqtt://127.0.0.1", "--topic-prefix", "a/#"}, 2, "topic"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-queue-limit", "0"},
         2,
         "--mqtt-queue-limit needs a whole number of readings, 1 or more, not '0'."},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", Dir.file("missing")},
         1,
         "Cannot read the MQTT credentials file " + Dir.file("missing")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"log", "127.0.0.1:1", "--every", "1s", "--count", "1"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        SCOPED_TRACE(testing::PrintToString(c.Args));
        const TRunResult result = runCli(args);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_NE(result.Err.find(c.Expected), std::string::npos) << result.Err;
        EXPECT_EQ(result.Err.find("hunter2"), std::string::npos) << result.Err;
    }
}

// A collector stores what two loggers publish, what they published while it
// was away, and each reading once.
TEST_P(CliCollect, CollectStoresWhatTwoLoggersPublish)
{
    TestBroker broker;
    const std::string db = Store.name();
    const std::vector<std::string> collectArgs = {
        "collect", "--mqtt", broker.url(), "--db", db, "--client-id", "lumivar-test-collector"};
    auto collector = startCli(collectArgs);
    const auto subscribed = [](const std::string&, const std::string& err) {
        return err.find("subscribed to lumivar/+/reading") != std::string::npos;
    };
    ASSERT_TRUE(collector->waitForOutput(subscribed, 60s)) << collector->err();

    MeterSettings settings;
    settings.Serial = 4001;
    LeSimulator second(settings);
    const std::string firstLines = Dir.file("first.jsonl");
    const std::string secondLines = Dir.file("second.jsonl");
    const auto firstLogger = startCli(logArgs(broker, {"--count", "3", "--jsonl", firstLines}));
    const auto secondLogger =
        startCli({"log", address(second), "--every", "1s", "--count", "3", "--mqtt", broker.url(),
                  "--mqtt-queue", Dir.file("second-queue.db"), "--jsonl", secondLines});
    EXPECT_EQ(firstLogger->wait(60s), 0) << firstLogger->err();
    EXPECT_EQ(secondLogger->wait(60s), 0) << secondLogger->err();

    const auto stored = [&db] {
        std::vector<std::string> texts;
        for (const TReading& reading : OpenReadingStore(db, TStoreAccess::Read)->Readings())
            texts.push_back(ReadingJsonText(reading));
        return texts;
    };
    std::vector<std::string> expected = linesOf(readWholeFile(firstLines));
    for (const std::string& line : linesOf(readWholeFile(secondLines)))
        expected.push_back(line);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_TRUE(eventually([&] {
        std::vector<std::string> texts = stored();
        std::sort(texts.begin(), texts.end());
        return texts == expected;
    })) << testing::PrintToString(stored());

    // While the collector is away, the broker keeps what comes for it.
    collector->signal(SIGTERM);
    EXPECT_EQ(collector->wait(60s), 0) << collector->err();
    const std::string thirdLines = Dir.file("third.jsonl");
    EXPECT_EQ(runCli(logArgs(broker, {"--count", "2", "--jsonl", thirdLines})).Status, 0);
    collector = startCli(collectArgs);
    for (const std::string& line : linesOf(readWholeFile(thirdLines)))
        expected.push_back(line);
    std::sort(expected.begin(), expected.end());

    // A message that came twice is kept once; one that is no reading is told.
    TMqttOptions options;
    options.Broker = ParseMqttUrl(broker.url());
    options.QueueFile = Dir.file("test-queue.db");
    const TReading reading =
        OpenReadingStore(db, TStoreAccess::Read)->Readings({.Meters = {"3911"}}).front();
    {
        TMqttPublisher publisher(options, nullptr);
        publisher.Publish(reading, ReadingJsonText(reading));
        publisher.Publish(reading, "{\"brightness\": 19.84}");
        ASSERT_TRUE(eventually([&] { return publisher.Waiting() == 0; }));
    }
    EXPECT_TRUE(eventually([&] {
        std::vector<std::string> texts = stored();
        std::sort(texts.begin(), texts.end());
        return texts == expected;
    })) << testing::PrintToString(stored());
    ASSERT_TRUE(collector->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("The reading has no \"time_utc\".") != std::string::npos;
        },
        60s))
        << collector->err();
    collector->signal(SIGTERM);
    EXPECT_EQ(collector->wait(60s), 0);
    EXPECT_NE(collector->err().find(" lumivar/00003911/reading: The reading has no \"time_utc\"."),
              std::string::npos)
        << collector->err();
}

// A store that is busy for longer than its wait loses none of the readings
// the collector has taken from the broker (which will not send them again):
// they wait on disk and go in when it lets go, and the trouble is told once.
TEST_P(CliCollect, ACollectorKeepsWhatItsBusyStoreCannotTakeYet)
{
    TestBroker broker;
    const std::string db = Store.name();
    auto collector = startCli({"collect", "--mqtt", broker.url(), "--db", db, "--db-queue",
                               Dir.file("collect-queue.db"), "--client-id", "busy-store"});
    ASSERT_TRUE(collector->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("subscribed to") != std::string::npos;
        },
        60s))
        << collector->err();

    // Another program's write: SQLite's writers wait for it up to their busy
    // time-out, PostgreSQL's up to their lock time-out.
    const std::string busyReason =
        postgres() ? "canceling statement due to lock timeout" : "database is locked";
    sqlite3* busy = nullptr;
    PGconn* locker = nullptr;
    if (postgres()) {
        locker = PQconnectdb(db.c_str());
        PGresult* result = PQexec(locker, "BEGIN; LOCK TABLE readings IN EXCLUSIVE MODE");
        ASSERT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
    } else {
        ASSERT_EQ(sqlite3_open(db.c_str(), &busy), SQLITE_OK);
        // The collector may be inside a write of its own just then: wait it
        // out.
        sqlite3_busy_timeout(busy, 30000);
        ASSERT_EQ(sqlite3_exec(busy, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::string lines = Dir.file("lines.jsonl");
    EXPECT_EQ(runCli(logArgs(broker, {"--count", "4", "--jsonl", lines})).Status, 0);
    ASSERT_TRUE(collector->waitForOutput(
        [&busyReason](const std::string&, const std::string& err) {
            return err.find(busyReason) != std::string::npos;
        },
        60s))
        << collector->err();
    std::this_thread::sleep_for(1s);
    if (postgres()) {
        PQclear(PQexec(locker, "COMMIT"));
        PQfinish(locker);
    } else {
        sqlite3_exec(busy, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(busy);
    }

    std::vector<std::string> expected = linesOf(readWholeFile(lines));
    ASSERT_EQ(expected.size(), 4u);
    const auto stored = [&db] {
        std::vector<std::string> texts;
        for (const TReading& reading : OpenReadingStore(db, TStoreAccess::Read)->Readings())
            texts.push_back(ReadingJsonText(reading));
        return texts;
    };
    EXPECT_TRUE(eventually([&] { return stored() == expected; }))
        << testing::PrintToString(stored());
    collector->signal(SIGTERM);
    EXPECT_EQ(collector->wait(60s), 0);
    const std::string err = collector->err();
    EXPECT_EQ(err.find(busyReason), err.rfind(busyReason)) << err;
    EXPECT_NE(err.find("takes readings again"), std::string::npos) << err;
}

// A message far larger than a reading is refused as it is handed over, and
// what is told of it, its topic included, stays one short line; the
// collector goes on storing readings.
TEST_F(CliMqtt, ACollectorRefusesAHugeMessageInOneShortLine)
{
    TestBroker broker;
    const std::string db = Dir.file("network.db");
    auto collector =
        startCli({"collect", "--mqtt", broker.url(), "--db", db, "--client-id", "huge-messages"});
    ASSERT_TRUE(collector->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("subscribed to") != std::string::npos;
        },
        60s))
        << collector->err();

    const std::string topic = "lumivar/" + std::string(20000, 'x') + "/reading";
    publishRaw(broker, topic, std::string(4 * 1024 * 1024, '{'));
    ASSERT_TRUE(collector->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("too long to be a reading (4194304 bytes)") != std::string::npos;
        },
        60s))
        << collector->err().substr(0, 2000);
    EXPECT_EQ(runCli(logArgs(broker, {"--count", "1"})).Status, 0);
    EXPECT_TRUE(eventually(
        [&] { return OpenReadingStore(db, TStoreAccess::Read)->Readings().size() == 1; }));
    collector->signal(SIGTERM);
    EXPECT_EQ(collector->wait(60s), 0);
    for (const std::string& line : linesOf(collector->err()))
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
}

// Two collectors on one computer, each with its own store, keep sessions of
// their own by default and both get every reading. Two that are given the
// same client ID take the session from each other: the cause is named, and
// each waits longer after every loss instead of taking it back at once.
TEST_F(CliMqtt, TwoCollectorsOnOneComputer)
{
    TestBroker broker;
    const auto subscribed = [](const std::string&, const std::string& err) {
        return err.find("subscribed to") != std::string::npos;
    };
    {
        const std::string firstDb = Dir.file("first.db");
        const std::string secondDb = Dir.file("second.db");
        auto first = startCli({"collect", "--mqtt", broker.url(), "--db", firstDb});
        auto second = startCli({"collect", "--mqtt", broker.url(), "--db", secondDb});
        ASSERT_TRUE(first->waitForOutput(subscribed, 60s)) << first->err();
        ASSERT_TRUE(second->waitForOutput(subscribed, 60s)) << second->err();
        EXPECT_EQ(runCli(logArgs(broker, {"--count", "2"})).Status, 0);
        for (const std::string& db : {firstDb, secondDb})
            EXPECT_TRUE(eventually([&] {
                return OpenReadingStore(db, TStoreAccess::Read)->Readings().size() == 2;
            })) << db;
        first->signal(SIGTERM);
        second->signal(SIGTERM);
        EXPECT_EQ(first->wait(60s), 0);
        EXPECT_EQ(second->wait(60s), 0);
        for (const std::string& err : {first->err(), second->err()})
            EXPECT_EQ(err.find("closed the connection"), std::string::npos) << err;
    }

    auto first = startCli({"collect", "--mqtt", broker.url(), "--db", Dir.file("third.db"),
                           "--db-queue", Dir.file("third-queue.db"), "--client-id", "same-id"});
    ASSERT_TRUE(first->waitForOutput(subscribed, 60s)) << first->err();
    auto second = startCli({"collect", "--mqtt", broker.url(), "--db", Dir.file("fourth.db"),
                            "--db-queue", Dir.file("fourth-queue.db"), "--client-id", "same-id"});
    std::this_thread::sleep_for(12s);
    first->signal(SIGTERM);
    second->signal(SIGTERM);
    EXPECT_EQ(first->wait(60s), 0);
    EXPECT_EQ(second->wait(60s), 0);
    const std::string both = first->err() + second->err();
    const std::size_t takeovers = occurrences(both, "another client took this session");
    EXPECT_GE(takeovers, 1u) << both;
    // Taking it back after a second each time would make about twenty in
    // twelve seconds; waiting twice as long after each makes at most a few.
    EXPECT_LE(takeovers, 10u) << both;
}

} // namespace
