// The MQTT output against a real broker on loopback: readings, statuses and
// discovery configs as a subscriber sees them, the Last Will, credentials,
// TLS, and the queue that holds readings while the broker is away.
#include "output/MqttPublisher.h"
#include "output/MqttQueue.h"
#include "output/MqttSettings.h"
#include "output/MqttTopics.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogLines.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Message = TestSubscriber::Message;

// A reading of the meter with the serial number given by its last digits;
// the payload stands for its JSON object and tells the readings apart.
TReading readingOfSerial(int serial)
{
    TReading reading;
    reading.Meter = "127.0.0.1:10001";
    SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,0000" + std::to_string(serial));
    SetReadingUnitData(reading, "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C",
                       std::chrono::system_clock::now());
    return reading;
}

std::string payload(int n)
{
    return "{\"n\":" + std::to_string(n) + "}";
}

std::vector<std::string> payloads(const std::vector<Message>& messages)
{
    std::vector<std::string> texts;
    for (const Message& message : messages)
        texts.push_back(message.Payload);
    return texts;
}

std::vector<std::string> payloadsFrom(int first, int last)
{
    std::vector<std::string> texts;
    for (int n = first; n <= last; ++n)
        texts.push_back(payload(n));
    return texts;
}

class Mqtt : public ::testing::Test {
protected:
    TMqttOptions optionsFor(const TestBroker& broker)
    {
        TMqttOptions options;
        options.Broker = ParseMqttUrl(broker.url());
        options.QueueFile = Dir.file("queue.db");
        options.RetryFirstMs = 100;
        options.RetryLastMs = 400;
        options.ConnectTimeoutMs = 10000;
        return options;
    }

    TempDir Dir;
    LogLines Log;
};

const std::string Reading3911 = "lumivar/00003911/reading";
const std::string Status3911 = "lumivar/00003911/status";

TEST_F(Mqtt, ReadingsStatusesAndDiscoveryConfigsReachASubscriber)
{
    TestBroker broker;
    TestSubscriber subscriber(broker, {"lumivar/#", "homeassistant/#"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    {
        TMqttPublisher publisher(optionsFor(broker), Log.sink());
        publisher.Publish(readingOfSerial(3911), payload(1));
        publisher.Publish(readingOfSerial(3912), payload(2));
        publisher.Publish(readingOfSerial(3911), payload(3));
        ASSERT_TRUE(eventually([&] {
            return subscriber.on(Reading3911).size() == 2 &&
                   subscriber.on("lumivar/00003912/reading").size() == 1 &&
                   subscriber.on("homeassistant/sensor/lumivar_00003912_nelm/config").size() == 1;
        }));
        EXPECT_EQ(payloads(subscriber.on(Reading3911)),
                  (std::vector<std::string>{payload(1), payload(3)}));
        for (const Message& message : subscriber.on(Reading3911)) {
            EXPECT_EQ(message.Qos, 1);
            EXPECT_FALSE(message.Retained);
        }
        EXPECT_EQ(payloads(subscriber.on(Status3911)), std::vector<std::string>{"online"});
        EXPECT_TRUE(eventually([&] { return publisher.Waiting() == 0; }));
        EXPECT_EQ(publisher.Online(), 2u);
    }
    // A clean stop says so on each meter's status.
    ASSERT_TRUE(eventually([&] {
        return subscriber.on(Status3911).size() == 2 &&
               subscriber.on("lumivar/00003912/status").size() == 2;
    }));
    EXPECT_EQ(subscriber.on(Status3911).back().Payload, "offline");

    // What is retained: the statuses and the configs, not the readings.
    TestSubscriber late(broker, {"lumivar/#", "homeassistant/#"});
    ASSERT_TRUE(
        late.waitFor([](const std::vector<Message>& messages) { return messages.size() == 8; }));
    for (const Message& message : late.messages()) {
        SCOPED_TRACE(message.Topic);
        EXPECT_TRUE(message.Retained);
        EXPECT_EQ(message.Topic.find("/reading"), std::string::npos);
    }
    EXPECT_EQ(payloads(late.on(Status3911)), std::vector<std::string>{"offline"});
    EXPECT_TRUE(Log.lines().empty()) << Log.lines().front();
}

TEST_F(Mqtt, DiscoveryConfigsMakeOneDevicePerMeter)
{
    TestBroker broker;
    TestSubscriber subscriber(broker, {"homeassistant/#"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TMqttPublisher publisher(optionsFor(broker), Log.sink());
    publisher.Publish(readingOfSerial(3911), payload(1));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() == 3; }));

    struct Case {
        const char* Quantity;
        const char* Name;
        nlohmann::json Unit; // null: none
        nlohmann::json DeviceClass;
    };
    const std::vector<Case> cases = {
        {"brightness", "Brightness", "mag/arcsec\u00B2", nullptr},
        {"temperature", "Temperature", "\u00B0C", "temperature"},
        {"nelm", "NELM", nullptr, nullptr},
    };
    nlohmann::json device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Quantity);
        const std::string object = std::string("lumivar_00003911_") + c.Quantity;
        const auto configs = subscriber.on("homeassistant/sensor/" + object + "/config");
        ASSERT_EQ(configs.size(), 1u);
        const auto config = nlohmann::json::parse(configs[0].Payload);
        EXPECT_EQ(config["name"], c.Name);
        EXPECT_EQ(config["unique_id"], object);
        EXPECT_EQ(config["state_topic"], Reading3911);
        EXPECT_EQ(config["value_template"], std::string("{{ value_json.") + c.Quantity + " }}");
        EXPECT_EQ(config.value("unit_of_measurement", nlohmann::json()), c.Unit);
        EXPECT_EQ(config.value("device_class", nlohmann::json()), c.DeviceClass);
        EXPECT_EQ(config["availability_topic"], Status3911);
        EXPECT_EQ(config["payload_available"], "online");
        EXPECT_EQ(config["payload_not_available"], "offline");
        if (device.is_null())
            device = config["device"];
        EXPECT_EQ(config["device"], device) << "one device for the three sensors";
    }
    EXPECT_EQ(device["identifiers"], nlohmann::json::array({"lumivar_00003911"}));
    EXPECT_EQ(device["model"], "SQM-LE");
    EXPECT_EQ(device["sw_version"], "4-3-57");
}

// Killed without a word, the program leaves its meters "offline" through
// the broker's Last Will.
TEST_F(Mqtt, LastWillSaysOfflineWhenTheProgramIsKilled)
{
    TestBroker broker;
    const TMqttOptions options = optionsFor(broker);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TMqttPublisher publisher(options, nullptr);
        publisher.Publish(readingOfSerial(3911), payload(1));
        for (;;)
            pause();
    }
    TestSubscriber subscriber(broker, {Status3911, Reading3911});
    const bool online = subscriber.waitFor([](const std::vector<Message>& messages) {
        for (const Message& message : messages)
            if (message.Topic == Status3911 && message.Payload == "online")
                return true;
        return false;
    });
    EXPECT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() >= 2; }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(online);
    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Message>& messages) {
        return !messages.empty() && messages.back().Payload == "offline";
    }));
    EXPECT_EQ(subscriber.on(Status3911).back().Payload, "offline");
}

TEST_F(Mqtt, WrongPasswordIsToldClearlyAndTriedAgain)
{
    TestBroker broker({.Users = {{"station", "right-secret"}}});
    TMqttOptions options = optionsFor(broker);
    options.Credentials = {"station", "wrong-secret"};
    TMqttPublisher publisher(options, Log.sink());
    publisher.Publish(readingOfSerial(3911), payload(1));

    ASSERT_TRUE(eventually([&] { return Log.containing("refused the connection") > 0; }));
    const std::string line = Log.lines().front();
    EXPECT_NE(line.find("MQTT broker 127.0.0.1:" + std::to_string(broker.port())),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("check the user name and password"), std::string::npos) << line;
    // Tried again and again, and said once.
    ASSERT_TRUE(eventually([&] {
        const std::string log = broker.log();
        std::size_t refusals = 0;
        for (auto at = log.find("not authorised"); at != std::string::npos;
             at = log.find("not authorised", at + 1))
            ++refusals;
        return refusals >= 3;
    }));
    EXPECT_EQ(Log.lines().size(), 1u);
    EXPECT_EQ(publisher.Waiting(), 1u);

    // Once the broker takes the password, the reading that waited goes out.
    broker.setUsers({{"station", "wrong-secret"}});
    broker.stop();
    broker.start();
    TestSubscriber subscriber(broker, {Reading3911},
                              {.Username = "station", .Password = "wrong-secret"});
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() == 1; }));
    EXPECT_TRUE(eventually([&] { return Log.containing("takes readings again") == 1; }));
    for (const std::string& logged : Log.lines())
        EXPECT_EQ(logged.find("secret"), std::string::npos) << "a password was logged";
}

// The broker goes away for a while: the readings taken meanwhile arrive once
// each, in order, when it is back.
TEST_F(Mqtt, ReadingsTakenWhileTheBrokerIsAwayArriveOnceInOrder)
{
    TestBroker broker({.Persistence = true});
    TestSubscriber subscriber(broker, {Reading3911}, {.PersistentId = "lumivar-test-subscriber"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TMqttPublisher publisher(optionsFor(broker), Log.sink());
    publisher.Publish(readingOfSerial(3911), payload(1));
    publisher.Publish(readingOfSerial(3911), payload(2));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() == 2; }));
    ASSERT_TRUE(eventually([&] { return publisher.Waiting() == 0; }));

    broker.stop();
    ASSERT_TRUE(eventually([&] { return publisher.Online() == 0; }));
    for (int n = 3; n <= 7; ++n)
        publisher.Publish(readingOfSerial(3911), payload(n));
    EXPECT_EQ(publisher.Waiting(), 5u);
    EXPECT_GE(Log.containing("Readings wait in the queue"), 1u);

    broker.start();
    const std::string last = payloadsFrom(7, 7).front();
    ASSERT_TRUE(subscriber.waitFor([&](const std::vector<Message>& messages) {
        const std::vector<std::string> received = payloads(messages);
        return std::find(received.begin(), received.end(), last) != received.end();
    }));
    EXPECT_TRUE(eventually([&] { return publisher.Waiting() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // QoS 1 is "at least once" on the broker's side too: a reading delivered
    // just before the broker went away, whose acknowledgement it had not kept,
    // may come again right after its first copy. Those taken while it was
    // away come exactly once, all in order.
    std::vector<std::string> received = payloads(subscriber.messages());
    received.erase(std::unique(received.begin(), received.end()), received.end());
    EXPECT_EQ(received, payloadsFrom(1, 7));
    const std::vector<std::string> all = payloads(subscriber.messages());
    for (const std::string& taken : payloadsFrom(3, 7))
        EXPECT_EQ(std::count(all.begin(), all.end(), taken), 1) << taken;
}

// A reading that comes just before the stop, before any connection was
// tried, is still delivered within the stop's wait.
TEST_F(Mqtt, AReadingPublishedJustBeforeTheStopGoesOut)
{
    TestBroker broker;
    TestSubscriber subscriber(broker, {Reading3911});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TMqttPublisher publisher(optionsFor(broker), Log.sink());
    publisher.Publish(readingOfSerial(3911), payload(1));
    publisher.Stop();
    EXPECT_EQ(publisher.Waiting(), 0u);
    EXPECT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() == 1; }));
    EXPECT_EQ(payloads(subscriber.messages()), payloadsFrom(1, 1));
}

// Readings queued by a run that ended while the broker was away go out with
// the next run.
TEST_F(Mqtt, QueuedReadingsOutliveTheProgram)
{
    TestBroker broker;
    broker.stop();
    const TMqttOptions options = optionsFor(broker);
    {
        TMqttPublisher first(options, Log.sink());
        for (int n = 1; n <= 3; ++n)
            first.Publish(readingOfSerial(3911), payload(n));
        first.Stop();
        EXPECT_EQ(first.Waiting(), 3u);
    }
    broker.start();
    TestSubscriber subscriber(broker, {Reading3911, Status3911});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TMqttPublisher second(options, Log.sink());
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() >= 4; }));
    EXPECT_EQ(payloads(subscriber.on(Reading3911)), payloadsFrom(1, 3));
    EXPECT_TRUE(eventually([&] { return second.Waiting() == 0; }));
}

TEST_F(Mqtt, FullQueueDropsTheOldestAndSaysSo)
{
    TestBroker broker;
    broker.stop();
    TMqttOptions options = optionsFor(broker);
    options.QueueLimit = 3;
    TMqttPublisher publisher(options, Log.sink());
    for (int n = 1; n <= 5; ++n)
        publisher.Publish(readingOfSerial(3911), payload(n));
    EXPECT_EQ(publisher.Dropped(), 2u);
    EXPECT_EQ(publisher.Waiting(), 3u);
    EXPECT_EQ(Log.containing("MQTT queue full (3 readings)"), 2u);
    EXPECT_EQ(Log.containing("1 dropped so far"), 1u);
    EXPECT_EQ(Log.containing("2 dropped so far"), 1u);

    broker.start();
    TestSubscriber subscriber(broker, {Reading3911});
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() >= 3; }));
    EXPECT_EQ(payloads(subscriber.messages()), payloadsFrom(3, 5));
}

// Many meters at once, each on its own connection: every reading arrives,
// each meter's in order.
TEST_F(Mqtt, ManyMetersEachInOrder)
{
    constexpr int Meters = 40;
    constexpr int Readings = 10;
    TestBroker broker;
    TestSubscriber subscriber(broker, {"lumivar/+/reading"});
    ASSERT_TRUE(subscriber.waitSubscribed());
    TMqttPublisher publisher(optionsFor(broker), Log.sink());
    std::vector<std::thread> threads;
    for (int half = 0; half < 2; ++half)
        threads.emplace_back([&publisher, half] {
            for (int n = 1; n <= Readings; ++n)
                for (int meter = half; meter < Meters; meter += 2)
                    publisher.Publish(readingOfSerial(1000 + meter), payload(n));
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Message>& messages) {
        return messages.size() >= static_cast<std::size_t>(Meters * Readings);
    }));
    for (int meter = 0; meter < Meters; ++meter)
        EXPECT_EQ(
            payloads(subscriber.on("lumivar/0000" + std::to_string(1000 + meter) + "/reading")),
            payloadsFrom(1, Readings))
            << meter;
    EXPECT_TRUE(eventually([&] { return publisher.Waiting() == 0; }));
    EXPECT_EQ(publisher.Online(), static_cast<std::size_t>(Meters));
}

TEST_F(Mqtt, TlsTrustsOnlyTheGivenCertificates)
{
    TestBroker broker({.Tls = true});
    TestSubscriber subscriber(broker, {"lumivar/+/reading"});
    ASSERT_TRUE(subscriber.waitSubscribed());

    TMqttOptions trusted = optionsFor(broker);
    trusted.CaFile = broker.caFile();
    TMqttPublisher publisher(trusted, Log.sink());
    publisher.Publish(readingOfSerial(3911), payload(1));
    ASSERT_TRUE(subscriber.waitFor(
        [](const std::vector<Message>& messages) { return messages.size() == 1; }));
    EXPECT_TRUE(Log.lines().empty());

    // Another CA, or the system's, vouch for nothing of this broker's.
    for (const std::string& ca : {broker.otherCaFile(), std::string()}) {
        SCOPED_TRACE(ca);
        TempDir own;
        LogLines log;
        TMqttOptions untrusted = optionsFor(broker);
        untrusted.CaFile = ca;
        untrusted.QueueFile = own.file("queue.db");
        TMqttPublisher refused(untrusted, log.sink());
        refused.Publish(readingOfSerial(3999), payload(2));
        ASSERT_TRUE(eventually([&] { return log.containing("certificate verify failed") > 0; }));
        EXPECT_EQ(refused.Waiting(), 1u);
    }
    EXPECT_EQ(subscriber.messages().size(), 1u);
}

TEST(MqttSettings, BrokerAddresses)
{
    struct Case {
        std::string Url;
        bool Tls;
        std::string Host;
        int Port;
    };
    const std::vector<Case> good = {
        {"mqtt://broker.example", false, "broker.example", 1883},
        {"mqtt://127.0.0.1:1884", false, "127.0.0.1", 1884},
        {"MQTTS://broker", true, "broker", 8883},
        {"mqtts://broker:443/", true, "broker", 443},
        {"mqtt://[::1]", false, "::1", 1883},
        {"mqtts://[fe80::1%eth0]:8884", true, "fe80::1%eth0", 8884},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.Url);
        const TMqttBroker broker = ParseMqttUrl(c.Url);
        EXPECT_EQ(broker.Tls, c.Tls);
        EXPECT_EQ(broker.Host, c.Host);
        EXPECT_EQ(broker.Port, c.Port);
    }
    EXPECT_EQ(ParseMqttUrl("mqtt://[::1]:2000").Text(), "[::1]:2000");

    for (const char* bad :
         {"", "broker", "http://broker", "mqtt://", "mqtt://:1883", "mqtt://broker:0",
          "mqtt://broker:65536", "mqtt://broker:x", "mqtt://broker/topic", "mqtt://[::1",
          "mqtt://[broker]", "mqtt://br oker"}) {
        SCOPED_TRACE(bad);
        try {
            ParseMqttUrl(bad);
            ADD_FAILURE() << "taken";
        } catch (const EMqtt& error) {
            EXPECT_NE(std::string(error.what()).find("mqtt://HOST[:PORT]"), std::string::npos);
        }
    }
    // Credentials in the address are refused, and not repeated.
    try {
        ParseMqttUrl("mqtt://station:secret@broker");
        ADD_FAILURE() << "taken";
    } catch (const EMqtt& error) {
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("--mqtt-credentials"), std::string::npos);
    }
}

TEST(MqttSettings, CredentialsFile)
{
    TempDir dir;
    const std::string file = dir.file("credentials");
    struct Case {
        const char* Name;
        std::string Content;
        std::string Username; // empty: refused
        std::string Password;
        std::string Error; // a part of the message
    };
    const std::vector<Case> cases = {
        {"both", "username=station\npassword=s3cret\n", "station", "s3cret", ""},
        {"blanks, comments, CR LF",
         "# the broker's account\r\n\r\n  username = station \r\n"
         "password =  with = and # \r\n",
         "station", "with = and #", ""},
        {"no password", "username=station\n", "station", "", ""},
        {"no user name", "password=s3cret\n", "", "", "gives no user name"},
        {"empty", "", "", "", "gives no user name"},
        {"another key", "username=station\npasswd=s3cret\n", "", "", "line 2"},
        {"a bare secret", "username=station\ns3cret\n", "", "", "line 2"},
        {"twice", "username=a\nusername=b\n", "", "", "given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        writeWholeFile(file, c.Content);
        if (c.Error.empty()) {
            const TMqttCredentials credentials = ReadMqttCredentials(file);
            EXPECT_EQ(credentials.Username, c.Username);
            EXPECT_EQ(credentials.Password, c.Password);
            continue;
        }
        try {
            ReadMqttCredentials(file);
            ADD_FAILURE() << "taken";
        } catch (const EMqtt& error) {
            EXPECT_NE(std::string(error.what()).find(c.Error), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos)
                << "the message shows the secret";
        }
    }
    EXPECT_THROW(ReadMqttCredentials(dir.file("missing")), EMqtt);

    setenv("LUMIVAR_MQTT_USERNAME", "station", 1);
    setenv("LUMIVAR_MQTT_PASSWORD", "from-the-environment", 1);
    EXPECT_EQ(MqttCredentialsFromEnvironment().Password, "from-the-environment");
    unsetenv("LUMIVAR_MQTT_USERNAME");
    unsetenv("LUMIVAR_MQTT_PASSWORD");
    EXPECT_EQ(MqttCredentialsFromEnvironment().Username, "");
}

TEST(MqttTopics, SerialNumbersAndPrefixes)
{
    struct Case {
        std::string Serial;
        std::string Topic;
    };
    for (const Case& c : std::vector<Case>{{"00003911", "lumivar/00003911/reading"},
                                           {"", "lumivar/unknown/reading"},
                                           {"12/+#34", "lumivar/12___34/reading"},
                                           {std::string("a\0b", 3), "lumivar/a_b/reading"},
                                           {"\xff-_x", "lumivar/_-_x/reading"}}) {
        EXPECT_EQ(mqtt::ReadingTopic("lumivar", c.Serial), c.Topic);
    }
    EXPECT_EQ(mqtt::StatusTopic("sites/north", "00003911"), "sites/north/00003911/status");

    for (const char* good : {"lumivar", "sites/north", "x",
                             "observatorio/se\xc3\xb1"
                             "al"})
        EXPECT_NO_THROW(mqtt::CheckTopicPrefix(good)) << good;
    for (const std::string& bad :
         {std::string(), std::string("/lumivar"), std::string("lumivar/"), std::string("lumi+var"),
          std::string("lumi#"), std::string("a\0b", 3),
          std::string("se\xf1"
                      "al"),
          std::string("tab\there")})
        EXPECT_THROW(mqtt::CheckTopicPrefix(bad), EMqtt) << bad;
    TMqttOptions options;
    options.QueueFile = "/nonexistent/queue.db";
    options.TopicPrefix = "a/#";
    EXPECT_THROW(TMqttPublisher(options, nullptr), EMqtt);
}

TEST(MqttQueue, KeepsEntriesInOrderAcrossRuns)
{
    TempDir dir;
    const std::string file = dir.file("queue.db");
    const mqtt::TDevice a{"00000001", "00000003", "00000004", "00000057", "127.0.0.1:10001"};
    const mqtt::TDevice b{"00000002", "00000003", "00000004", "00000057", "/dev/ttyUSB0"};
    {
        TMqttQueue queue(file, 100);
        queue.Push(a, "a1");
        queue.Push(b, "b1");
        queue.Push(a, "a2");
        const auto sent = queue.Next(a.Serial, 0, 1);
        ASSERT_EQ(sent.size(), 1u);
        queue.Remove(sent[0].Id);
    }
    TMqttQueue queue(file, 100);
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Serials(), (std::vector<std::string>{a.Serial, b.Serial}));
    ASSERT_EQ(queue.Devices().size(), 2u);
    EXPECT_EQ(queue.Devices()[1].Meter, "/dev/ttyUSB0");
    const auto rest = queue.Next(a.Serial, 0, 10);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].Payload, "a2");
    EXPECT_TRUE(queue.Next(a.Serial, rest[0].Id, 10).empty());
}

TEST(MqttQueue, FullQueueDropsTheOldestNotOnItsWay)
{
    TempDir dir;
    const mqtt::TDevice a{"00000001", "", "", "", ""};
    TMqttQueue queue(dir.file("queue.db"), 3);
    for (const char* text : {"1", "2", "3"})
        EXPECT_TRUE(queue.Push(a, text).empty());
    // The oldest is on its way: the next one goes instead.
    const auto sending = queue.Next(a.Serial, 0, 1);
    auto dropped = queue.Push(a, "4");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].Payload, "2");
    // Its sending failed: it may go now.
    queue.Release(a.Serial);
    dropped = queue.Push(a, "5");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].Payload, "1");
    EXPECT_EQ(queue.Size(), 3u);
    std::vector<std::string> left;
    for (const auto& entry : queue.Next(a.Serial, 0, 10))
        left.push_back(entry.Payload);
    EXPECT_EQ(left, (std::vector<std::string>{"3", "4", "5"}));
}

TEST(MqttQueue, ForeignFileIsRefused)
{
    TempDir dir;
    writeWholeFile(dir.file("queue.db"), "not a queue\n");
    EXPECT_THROW(TMqttQueue(dir.file("queue.db"), 10), EMqtt);
    EXPECT_EQ(readWholeFile(dir.file("queue.db")), "not a queue\n");
}

// A queue left by a run before the nights went through it: its readings go
// out as readings, and a night now waits beside them for its own topic.
TEST(MqttQueue, AQueueOfTheFirstLayoutKeepsWhatWaits)
{
    TempDir dir;
    const std::string file = dir.file("queue.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, R"sql(
CREATE TABLE queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    serial TEXT NOT NULL,
    payload TEXT NOT NULL
);
CREATE INDEX queue_serial ON queue (serial, id);
CREATE TABLE devices (
    serial TEXT PRIMARY KEY,
    model TEXT NOT NULL,
    protocol TEXT NOT NULL,
    feature TEXT NOT NULL,
    meter TEXT NOT NULL
);
INSERT INTO queue (serial, payload) VALUES ('00003911', '{"n":1}'), ('00003911', '{"n":2}');
PRAGMA application_id = 1280658769;
PRAGMA user_version = 1;
)sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    TMqttQueue queue(file, 10);
    queue.Push({"00003911", "00000003", "00000004", "00000057", "127.0.0.1:10001"}, "{\"night\":1}",
               TMqttQueue::TKind::Night);
    const auto entries = queue.Next("00003911", 0, 10);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Payload, "{\"n\":1}");
    EXPECT_EQ(entries[0].Kind, TMqttQueue::TKind::Reading);
    EXPECT_EQ(entries[1].Kind, TMqttQueue::TKind::Reading);
    EXPECT_EQ(entries[2].Payload, "{\"night\":1}");
    EXPECT_EQ(entries[2].Kind, TMqttQueue::TKind::Night);
}

} // namespace
