#pragma once

#include "reading/MeterReader.h"
#include "reading/Reading.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a logger knows of one of its meters now.
struct TMeterLive {
    std::string Meter;              // the address text
    std::optional<TReading> Last{}; // the last reading taken in this run
    std::optional<TUtcTime> LastFailure{};
    int FailuresInARow = 0;
    std::string LastMessage{};  // of the last failure; empty after a reading
    std::uint64_t Readings = 0; // taken in this run
    std::uint64_t Errors = 0;   // failed in this run
};

// The MQTT output's state, where the logger publishes.
struct TMqttLive {
    std::size_t Online = 0;    // meters whose connection to the broker is up
    std::size_t Queued = 0;    // readings waiting to go out
    std::uint64_t Dropped = 0; // readings the full queue dropped in this run
};

// What the served API and metrics tell: a copy, taken at one moment, so that
// building an answer holds no lock. Logging is false for `serve`, whose
// meters come from the store and have no counts of their own.
struct TLiveSnapshot {
    bool Logging = false;
    std::vector<TMeterLive> Meters{}; // in the logger's order
    std::optional<TMqttLive> Mqtt{};
};

// The logger's memory for its server: a sink in front of the logger's own
// outputs that notes each reading and failure, then hands it on. Noting is a
// copy under a lock held for nothing else, so a client of the server, slow
// or not, never holds up a reading: Snapshot copies under the same short lock
// and the answer is built from the copy.
class TLiveState : public TReadingSink {
public:
    // The meters the logger reads, by address text, in order.
    explicit TLiveState(const std::vector<std::string>& Meters);

    // The logger's own outputs, which get every call after it is noted;
    // before any reading.
    TReadingSink& Over(TReadingSink& Next);

    // Where the MQTT output's state comes from; called by Snapshot, outside
    // the lock. Set before the server starts.
    void SetMqtt(std::function<TMqttLive()> Mqtt);

    void ReadingTaken(const TReading& Reading) override;
    void ReadingFailed(const std::string& Meter, const std::string& Message) override;
    void ReadingEnded() override;

    TLiveSnapshot Snapshot() const;

private:
    TMeterLive& meter(const std::string& Meter);

    TReadingSink* FNext = nullptr;
    std::function<TMqttLive()> FMqtt;
    mutable std::mutex FLock;
    std::vector<TMeterLive> FMeters;
    std::map<std::string, std::size_t> FIndex;
};
