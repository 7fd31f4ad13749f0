#pragma once

#include "platform/Exception.h"
#include "reading/Clock.h"
#include "reading/Reading.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

// When a logger reads its meters: every period, on the local clock's round
// times (every 5 minutes at :00, :05, :10, ...; every hour on the hour), in
// the system's time zone or the site's. When summer time ends, the round
// times of the repeated hour are ticks both times round; when it begins,
// those of the skipped hour are none.

// A period text that is not one. Its message says what a period looks like.
class EDuration : public Exception {
public:
    using Exception::Exception;
};

inline constexpr std::chrono::milliseconds ShortestPeriod{std::chrono::seconds(1)};
inline constexpr std::chrono::milliseconds LongestPeriod{std::chrono::hours(24)};

// "30s", "5m", "1h", "1.5h": a number, "." as its decimal point, and the unit
// s, m or h. From 1 second to 24 hours, to the millisecond.
std::chrono::milliseconds ParseDuration(std::string_view Text);

// The first tick after Now: the next moment at which the local clock shows a
// whole multiple of Period counted from midnight, 1 January 1970. UtcOffset
// gives the local clock's offset from UTC in seconds at a moment; without
// it, the system's time zone. Each change of the offset is found to the
// millisecond, so a tick falls on it when the new offset makes it round.
TUtcTime NextTick(TUtcTime Now, std::chrono::milliseconds Period);
TUtcTime NextTick(TUtcTime Now, std::chrono::milliseconds Period,
                  const std::function<int(TUtcTime)>& UtcOffset);

// The ticks of a logger's run on a clock: it waits for each tick, has the
// caller start the tick's readings, and after the last tick waits for the
// readings still running. The clock is followed while it waits: one set
// back moves the next tick with it (but never onto the round time just
// ticked, which a clock that reads a shade earlier than before would do),
// one set forward is noticed within a few seconds (a small computer without
// a clock of its own gets the time from the network after the logger
// started).
class TLogSchedule {
public:
    // Count 0: ticks without end, until Stop. UtcOffset is the local clock
    // whose round times are ticks, as for NextTick; without it, the
    // system's time zone.
    TLogSchedule(std::chrono::milliseconds Period, int Count, const TClock& Clock = SystemClock(),
                 std::function<int(TUtcTime)> UtcOffset = {});

    TLogSchedule(const TLogSchedule&) = delete;
    TLogSchedule& operator=(const TLogSchedule&) = delete;

    // Runs the ticks on the calling thread: OnTick is called with each
    // tick's moment once the clock has reached it; after the last tick, Run
    // waits until Idle holds, asking it again at each Notify. Returns true
    // when the run got to its end, false when Stop ended it (without
    // waiting for the readings).
    bool Run(const std::function<void(TUtcTime Tick)>& OnTick, const std::function<bool()>& Idle);

    // Ends Run at once; from any thread, also before Run. True the first
    // time it is asked.
    bool Stop();
    // What Idle looks at may have changed (a reading ended); from any thread.
    void Notify();

    const TClock& Clock() const { return FClock; }

private:
    const std::chrono::milliseconds FPeriod;
    const int FCount;
    const TClock& FClock;
    const std::function<int(TUtcTime)> FUtcOffset;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopAsked = false;
};
