#pragma once

#include "reading/Clock.h"
#include "reading/MeterSetup.h"
#include "reading/Reading.h"
#include "reading/ReadingEngine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where the readings of a logger's meters go. Readers of several meters call
// it from their own threads at once: an implementation serialises itself.
class TReadingSink {
public:
    virtual ~TReadingSink() = default;
    // A reading was taken (its Stage is Complete, its Meter filled in).
    virtual void ReadingTaken(const TReading& Reading) = 0;
    // A reading failed; Message is the one to show (ReadingFailureMessage).
    virtual void ReadingFailed(const std::string& Meter, const std::string& Message) = 0;
    // A reading ended, after ReadingTaken or ReadingFailed; the reader is
    // idle again when this is called.
    virtual void ReadingEnded() {}
};

// How one meter is read at each tick of a logger: the logger asks for a
// reading, which then runs on its own and reports to a sink. A meter whose
// reading of an earlier tick still runs is not read a second time at once.
class TMeterReader {
public:
    virtual ~TMeterReader() = default;
    // Starts a reading and returns at once; false, starting nothing, while
    // the reading before still runs.
    virtual bool Start() = 0;
    // Whether a reading runs now.
    virtual bool Busy() const = 0;
    // Ends at once a reading that runs, and every later one, with
    // ECancelled; safe from any thread. For the end of a run: readers that
    // share an engine are cancelled together.
    virtual void Cancel() = 0;
    // The meter's address text.
    virtual const std::string& Meter() const = 0;
};

// How the readers take their readings.
struct TMeterReaderOptions {
    // The calibration ("cx") is asked once a run of each meter, with its
    // first reading that completes: a meter with old firmware that stays
    // silent costs one time-out, not one every tick.
    bool AskCalibration = false;
    // The clock the readings are stamped by.
    const TClock* Clock = &SystemClock();
    // The offset from UTC, in seconds at a moment, of the local time that
    // a reading's outputs show beside its UTC time (UtcOffsetSeconds): the
    // site's zone. Without it, the computer's. The local date-time value of
    // the window's fields and readings file stays the computer's.
    std::function<int(TUtcTime)> UtcOffset = {};
};

// Readers of a logger's meters, all served by one reading engine
// (reading/ReadingEngine.h): the Ethernet meters on one event loop, the
// serial meters on a small pool, so that a meter that is slow to answer never
// delays the readings of another, and hundreds of meters need no thread
// each. The engine ends with the last reader, after its readings under way
// have ended or been cancelled; destroy the readers on a thread that is not
// reporting to the sink. Engine is for tests and benchmarks; its Idle is
// the readers' own.
std::vector<std::unique_ptr<TMeterReader>> MakeMeterReaders(std::vector<TMeterSetup> Meters,
                                                            TReadingSink& Sink,
                                                            TMeterReaderOptions Options = {},
                                                            TReadingEngine::TOptions Engine = {});
