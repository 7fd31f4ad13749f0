#pragma once

#include "output/MqttTopics.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The readings (and the nights' summaries) waiting to go to the MQTT broker, kept in an SQLite file
// so that neither an absent broker nor a restart of the program loses them. It holds at most Limit
// readings: a reading added to a full queue makes room by dropping the oldest one that is not being
// sent at that moment. Entries go out per meter in the order they came in. It also keeps what the
// discovery configs tell of each meter, for the meters whose readings wait after a restart.
// Thread-safe.
class TMqttQueue {
public:
    // What an entry is: a reading, or a night's summary, which goes out
    // retained on a topic of its own.
    enum class TKind { Reading, Night };

    struct TEntry {
        std::int64_t Id = 0; // rises with every entry added
        std::string Serial;
        std::string Payload;
        TKind Kind = TKind::Reading;
    };

    // Opens the file, creating it when missing, and holds it for this queue
    // alone until it goes; refuses a file that holds something else or that
    // another queue holds, in this program or another. Limit 0 counts as 1.
    // Throws EMqtt.
    TMqttQueue(const std::string& FileName, std::size_t Limit);
    ~TMqttQueue();

    TMqttQueue(const TMqttQueue&) = delete;
    TMqttQueue& operator=(const TMqttQueue&) = delete;

    // Adds a meter's message and returns the entries dropped to make room.
    // Throws EMqtt when the file cannot be written.
    std::vector<TEntry> Push(const mqtt::TDevice& Device, const std::string& Payload,
                             TKind Kind = TKind::Reading);

    // Up to Count of a meter's entries after the one numbered AfterId, in
    // order; they count as being sent until Remove or Release.
    std::vector<TEntry> Next(const std::string& Serial, std::int64_t AfterId, std::size_t Count);
    // The entry has gone out.
    void Remove(std::int64_t Id);
    // The meter's entries being sent went nowhere: they may be dropped again.
    void Release(const std::string& Serial);

    std::size_t Size() const;
    std::size_t Limit() const { return FLimit; }
    // The meters with entries waiting, and what is known of each meter.
    std::vector<std::string> Serials() const;
    std::vector<mqtt::TDevice> Devices() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    const std::size_t FLimit;
    mutable std::mutex FLock;
};
