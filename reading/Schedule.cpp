#include "reading/Schedule.h"

#include "platform/DateTime.h"
#include "platform/FloorDiv.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

[[noreturn]] void refuse(std::string_view text, const char* why)
{
    throw EDuration("'" + std::string(text) + "' " + why +
                    ": give a number with s, m or h, such as 30s, 5m or 1h.");
}

int systemUtcOffset(TUtcTime moment)
{
    int offset = 0;
    localDateTime(moment, &offset);
    return offset;
}

} // namespace

std::chrono::milliseconds ParseDuration(std::string_view Text)
{
    if (Text.empty())
        refuse(Text, "is not a period");
    long long unitMs = 0;
    switch (Text.back()) {
    case 's':
        unitMs = 1000;
        break;
    case 'm':
        unitMs = 60 * 1000;
        break;
    case 'h':
        unitMs = 60 * 60 * 1000;
        break;
    default:
        break;
    }
    const std::string_view number = unitMs != 0 ? Text.substr(0, Text.size() - 1) : Text;

    // Digits with at most one ".", and at least one digit.
    long long whole = 0;
    long long fraction = 0;
    long long fractionScale = 1;
    bool point = false;
    bool digits = false;
    for (const char c : number) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                whole = whole * 10 + (c - '0');
                if (whole > 1000000)
                    throw EDuration("The period must be at most 24h.");
            } else if (fractionScale < 1000000000) {
                fraction = fraction * 10 + (c - '0');
                fractionScale *= 10;
            }
        } else {
            refuse(Text, "is not a period");
        }
    }
    if (!digits)
        refuse(Text, "is not a period");
    if (unitMs == 0)
        refuse(Text, "has no unit");

    const double ms = (static_cast<double>(whole) +
                       static_cast<double>(fraction) / static_cast<double>(fractionScale)) *
                      static_cast<double>(unitMs);
    const std::chrono::milliseconds period(std::llround(ms));
    if (period < ShortestPeriod)
        throw EDuration("The period must be at least 1s.");
    if (period > LongestPeriod)
        throw EDuration("The period must be at most 24h.");
    return period;
}

TUtcTime NextTick(TUtcTime Now, std::chrono::milliseconds Period)
{
    return NextTick(Now, Period, systemUtcOffset);
}

TUtcTime NextTick(TUtcTime Now, std::chrono::milliseconds Period,
                  const std::function<int(TUtcTime)>& UtcOffset)
{
    using std::chrono::milliseconds;
    const long long period = Period.count();
    auto offsetAt = [&UtcOffset](long long moment) {
        return UtcOffset(TUtcTime{milliseconds(moment)}) * 1000LL;
    };

    // Between two changes of the local clock's offset its round times come
    // once a period. Each change starts a new row of them: when summer time
    // ends, the round times of the repeated hour come a second time; when it
    // begins, those of the skipped hour never come. So the next tick is the
    // next round time of the row in force, unless the offset changes before
    // it; the row of the new offset then goes on from the change.
    const long long now = Now.time_since_epoch().count();
    long long from = now + 1; // the row's ticks come from here on
    long long known = now;    // a moment at which offset holds
    long long offset = offsetAt(now);
    long long tick = 0;
    // A change of the offset comes at most once in a period of at most a
    // day; a few rows are a bound, not a need.
    for (int row = 0; row < 4; ++row) {
        tick = floorDiv(from + offset + period - 1, period) * period - offset;
        if (offsetAt(tick) == offset)
            break;
        // The first moment of the new offset, to the millisecond.
        long long before = known;
        long long after = tick;
        while (after - before > 1) {
            const long long middle = before + (after - before) / 2;
            (offsetAt(middle) == offset ? before : after) = middle;
        }
        from = std::max(from, after);
        known = after;
        offset = offsetAt(after);
    }
    return TUtcTime{milliseconds(tick)};
}

TLogSchedule::TLogSchedule(std::chrono::milliseconds Period, int Count, const TClock& Clock,
                           std::function<int(TUtcTime)> UtcOffset)
    : FPeriod(Period)
    , FCount(Count)
    , FClock(Clock)
    , FUtcOffset(UtcOffset ? std::move(UtcOffset) : systemUtcOffset)
{}

bool TLogSchedule::Run(const std::function<void(TUtcTime Tick)>& OnTick,
                       const std::function<bool()>& Idle)
{
    // Looked at again at least this often, so that a clock set forward is
    // noticed.
    constexpr std::chrono::nanoseconds longestWait = std::chrono::seconds(5);

    std::optional<TUtcTime> last;
    for (int ticks = 0; FCount == 0 || ticks < FCount; ++ticks) {
        TUtcTime tick;
        {
            std::unique_lock lock(FLock);
            // Never a round time twice, also for a clock that reads a shade
            // earlier than it did (a fast test clock).
            const TUtcTime start = FClock.Now();
            tick = NextTick(last ? std::max(start, *last) : start, FPeriod, FUtcOffset);
            // Every turn either ticks, ends or waits: none holds the lock
            // without waiting, so a stop is taken at once.
            for (;;) {
                if (FStopAsked)
                    return false;
                const TUtcTime now = FClock.Now();
                if (now >= tick)
                    break;
                // The clock was set back before the last tick: the next tick
                // is a round time of its new time.
                if (const TUtcTime sooner = NextTick(now, FPeriod, FUtcOffset);
                    sooner < tick && (!last || sooner < *last))
                    tick = sooner;
                FWake.wait_for(lock, std::min(FClock.RealSpan(tick - now), longestWait));
            }
        }
        last = tick;
        OnTick(tick);
    }
    std::unique_lock lock(FLock);
    FWake.wait(lock, [&] { return FStopAsked || Idle(); });
    return !FStopAsked;
}

bool TLogSchedule::Stop()
{
    bool first = false;
    {
        const std::lock_guard lock(FLock);
        first = !FStopAsked;
        FStopAsked = true;
    }
    FWake.notify_all();
    return first;
}

void TLogSchedule::Notify()
{
    // Taking the lock orders this wake-up after the change it reports.
    {
        const std::lock_guard lock(FLock);
    }
    FWake.notify_all();
}
