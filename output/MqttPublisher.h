#pragma once

#include "output/MqttSettings.h"
#include "output/MqttTopics.h"
#include "reading/Reading.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TMqttOptions {
    TMqttBroker Broker;
    // For mqtts: the CA certificates that vouch for the broker; empty: the
    // system's.
    std::string CaFile;
    TMqttCredentials Credentials;
    std::string TopicPrefix = mqtt::DefaultPrefix;
    // The file of the queue, and how many readings it may hold.
    std::string QueueFile;
    std::size_t QueueLimit = 100000;

    int KeepAliveSeconds = 60;
    // A connection without the broker's answer after this long is given up.
    int ConnectTimeoutMs = 30000;
    // The waits before connecting again, doubling from the first to the last.
    int RetryFirstMs = 1000;
    int RetryLastMs = 30000;
    // Meters it publishes for at most: a bound on connections, should a
    // faulty meter send a new serial number with every reply.
    std::size_t MaxMeters = 1024;
    // The discovery configs also hold the sensors of the nights' summaries
    // (PublishNight).
    bool Nights = false;
};

// Publishes readings to an MQTT broker through libmosquitto. Each meter has
// a connection of its own, so that the broker can tell each meter's Last
// Will: "offline" on <prefix>/<serial>/status when the program goes without a
// word. While a connection is up, the meter's status is "online" (retained),
// its Home Assistant discovery configs are published (retained), and its
// readings go to <prefix>/<serial>/reading with QoS 1. Every reading first
// goes into the queue on disk and leaves it only once the broker has
// acknowledged it, so readings taken while the broker is away, or before a
// restart of the program, go out later, in order. All connections are served
// by one thread of the publisher's own.
//
// What goes wrong is told through Log, one line at a time: the broker out of
// reach or refusing the credentials (once, and again when it changes), its
// return, and each reading the full queue drops, with the count so far. No
// line holds the password.
class TMqttPublisher {
public:
    using TLog = std::function<void(const std::string& Line)>;

    // Opens the queue and starts connecting for the meters whose readings
    // wait in it. Throws EMqtt for a bad topic prefix or queue file.
    TMqttPublisher(TMqttOptions Options, TLog Log);
    // Stops as Stop does.
    ~TMqttPublisher();

    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // Queues a taken reading's message, Payload being its JSON object, and
    // returns at once. Thread-safe. Throws EMqtt when the queue cannot be
    // written.
    void Publish(const TReading& Reading, const std::string& Payload);
    // Queues a night's summary of the meter, Payload being its JSON object,
    // for <prefix>/<serial>/night, retained, through the same queue: it
    // waits out an absent broker and a restart as the readings do.
    // Thread-safe. Throws EMqtt when the queue cannot be written.
    void PublishNight(const mqtt::TDevice& Device, const std::string& Payload);

    // Says "offline" for every meter that is connected, waits up to WaitMs
    // for the broker to acknowledge that and the readings under way, and
    // closes the connections. What was not sent stays in the queue for the
    // next run. Harmless twice.
    void Stop(int WaitMs = 3000);

    // Readings in the queue, and how many the full queue dropped in this run.
    std::size_t Waiting() const;
    std::uint64_t Dropped() const;
    // Meters whose connection is up now.
    std::size_t Online() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
