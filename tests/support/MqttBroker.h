#pragma once

#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

// A real MQTT broker (the mosquitto program) on a loopback port, with a
// configuration this fixture writes into a folder of its own. It can be
// stopped and started again on the same port, keeping its sessions when
// persistence is on.
class TestBroker {
public:
    struct Options {
        // Users and their passwords; none: anyone may connect.
        std::map<std::string, std::string> Users{};
        // A TLS listener with a certificate for "localhost", signed by a CA
        // of the fixture's own (caFile()).
        bool Tls = false;
        // Sessions and queued messages survive a restart.
        bool Persistence = false;
        // Further lines of the broker's configuration.
        std::string Extra{};
        // Only the broker's notices, warnings and errors in its log, not a
        // line for every message (for the benchmarks).
        bool Quiet = false;
    };

    // Starts the broker; throws std::runtime_error when it does not come up.
    explicit TestBroker(Options options);
    TestBroker();
    // Kills the broker.
    ~TestBroker();

    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    unsigned short port() const { return Port; }
    // mqtt://127.0.0.1:PORT, or mqtts://localhost:PORT with TLS.
    std::string url() const;
    std::string caFile() const;
    // A CA that signed nothing of the broker's.
    std::string otherCaFile() const;

    // Ends the broker cleanly (it saves its sessions), and starts it again.
    void stop();
    void start();
    // Replaces the users; takes effect at the next start.
    void setUsers(const std::map<std::string, std::string>& users);
    // What the broker wrote to its log.
    std::string log() const;

private:
    void writeConfig();

    Options Settings;
    TempDir Dir;
    unsigned short Port = 0;
    int Pid = -1;
};

// A client of the broker that subscribes to topics and keeps every message it
// gets, for the tests to look at. It runs on libmosquitto's own thread and
// connects again by itself when the broker comes back.
class TestSubscriber {
public:
    struct Message {
        std::string Topic;
        std::string Payload;
        bool Retained = false;
        int Qos = 0;
    };
    struct Options {
        std::string Username{};
        std::string Password{};
        // A session the broker keeps across the subscriber's absences:
        // QoS 1 messages wait for it.
        std::string PersistentId{};
    };

    TestSubscriber(const TestBroker& broker, std::vector<std::string> topics, Options options);
    TestSubscriber(const TestBroker& broker, std::vector<std::string> topics);
    ~TestSubscriber();

    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Waits, generously, until the subscriptions are in place.
    bool waitSubscribed();
    // Waits, generously, until the messages so far satisfy the condition.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(60));
    std::vector<Message> messages() const;
    // The messages on one topic, in order.
    std::vector<Message> on(const std::string& topic) const;

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* message);

    std::vector<std::string> Topics;
    mosquitto* Client = nullptr;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::vector<Message> Received;
    int Subscriptions = 0;
};
