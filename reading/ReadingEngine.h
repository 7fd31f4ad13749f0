#pragma once

#include "reading/MeterSetup.h"
#include "reading/Reading.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// How a reading of the engine ended.
struct TReadingResult {
    std::size_t Meter = 0; // the meter's index in the engine's list
    // The reading as far as it got (its Stage), its Meter the address text.
    TReading Reading;
    // The error that ended the reading, as TakeReading throws it; null when
    // the reading was taken.
    std::exception_ptr Error;
    // When the reading was taken: the moment its reply arrived on the system
    // clock, finer than the reading's own millisecond.
    std::chrono::system_clock::time_point Arrived{};
};

// Reads many meters at once without a thread a meter: every Ethernet meter
// through asynchronous sockets on one event loop, the serial meters on a
// small pool of threads through TakeReading. Each reading keeps the time-outs
// of its own meter, and is stamped with the moment its reply arrived, so a
// silent or slow meter never delays another's reading or its time.
//
// Results go to the delivery function on a thread of the engine's own, one
// at a time, in the order the readings end; a slow consumer there holds up
// no reading. A meter counts as busy from Start until its result has been
// delivered, so the results waiting for delivery are never more than the
// meters.
class TReadingEngine {
public:
    using TMeterFactory = std::function<std::unique_ptr<TDmSQMBase>(const TMeterSetup& Setup)>;

    struct TOptions {
        // Threads for the serial meters: 0 gives one a serial meter, up to
        // MaxSerialThreads. With fewer threads than serial meters, a slow
        // serial meter can hold up another one's reading.
        std::size_t SerialThreads = 0;
        // Makes the meter object of a serial meter, which the pool reads
        // through TakeReading; MakeMeter when empty.
        TMeterFactory MakeSerialMeter{};
        // Makes the meter object of every meter, the Ethernet ones too, which
        // the pool then reads through TakeReading as it reads the serial
        // ones: for a meter that is reached through something else (a share
        // that owns it). In place of MakeSerialMeter when given.
        TMeterFactory MakeEveryMeter{};
        // Called on the delivery thread once a meter's result has been
        // delivered and the meter is no longer busy. Must not throw.
        std::function<void(std::size_t Meter)> Idle{};
    };
    static constexpr std::size_t MaxSerialThreads = 16;

    // Must not throw; what it throws is dropped.
    using TDelivery = std::function<void(const TReadingResult& Result)>;

    TReadingEngine(std::vector<TMeterSetup> Meters, TOptions Options, TDelivery Deliver);
    // Stops as Stop does.
    ~TReadingEngine();

    TReadingEngine(const TReadingEngine&) = delete;
    TReadingEngine& operator=(const TReadingEngine&) = delete;

    std::size_t Count() const;
    const TMeterSetup& Setup(std::size_t Meter) const;

    // Starts a reading of the meter and returns at once; false, starting
    // nothing, while its reading before is still busy, or after Stop. With
    // AskCalibration the reading asks for the calibration too, as
    // TakeReading does. Thread-safe.
    bool Start(std::size_t Meter, bool AskCalibration = false);
    bool Busy(std::size_t Meter) const;
    // Readings that have ended and wait for their delivery.
    std::size_t Waiting() const;
    // Waits until no meter is busy.
    void WaitIdle();
    // Ends at once, with ECancelled, every reading under way and every one
    // started after it; each is delivered as usual. For the end of a run.
    // Safe from any thread but the delivery's; harmless twice.
    void Cancel();
    // Ends the engine: no reading starts any more; the Ethernet readings
    // under way are abandoned without a result; the serial readings under
    // way are cancelled and delivered; then the engine's threads end. Call
    // it from no delivery. Harmless twice.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
