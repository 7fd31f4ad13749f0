// The logger's ticks on a clock: round times, the end of a run, a stop, and
// a clock that is set while the logger waits. Also run under
// ThreadSanitizer.
#include "reading/Schedule.h"

#include "astro/TimeZone.h"
#include "tests/support/ScaledClock.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// The system's clock moved by an offset that the test sets while the
// schedule waits, as a person or the network sets a computer's clock. It
// tells how often it was read.
class TSettableClock : public TClock {
public:
    explicit TSettableClock(TUtcTime Now)
        : FOffsetMs((Now - floor<milliseconds>(system_clock::now())).count())
    {}

    TUtcTime At(system_clock::time_point SystemMoment) const override
    {
        {
            const std::lock_guard lock(FLock);
            ++FReads;
        }
        FRead.notify_all();
        return floor<milliseconds>(SystemMoment) + milliseconds(FOffsetMs.load());
    }
    nanoseconds RealSpan(milliseconds Span) const override { return Span; }

    void set(TUtcTime Now) { FOffsetMs = (Now - floor<milliseconds>(system_clock::now())).count(); }
    bool waitReads(int count) const
    {
        std::unique_lock lock(FLock);
        return FRead.wait_for(lock, seconds(60), [&] { return FReads >= count; });
    }

private:
    std::atomic<long long> FOffsetMs;
    mutable std::mutex FLock;
    mutable std::condition_variable FRead;
    mutable int FReads = 0;
};

// Another clock as it is, counting how often it is read: a schedule that
// loops without waiting reads it without end.
class TCountingClock : public TClock {
public:
    explicit TCountingClock(const TClock& Inner)
        : FInner(Inner)
    {}
    TUtcTime At(system_clock::time_point SystemMoment) const override
    {
        ++FReads;
        return FInner.At(SystemMoment);
    }
    nanoseconds RealSpan(milliseconds Span) const override { return FInner.RealSpan(Span); }
    long long reads() const { return FReads; }

private:
    const TClock& FInner;
    mutable std::atomic<long long> FReads = 0;
};

// A clock that stands still at a moment. So that a schedule that reads it
// without waiting ends the test rather than hangs it, it goes on to a
// later moment after a million reads.
class TStandingClock : public TClock {
public:
    TStandingClock(TUtcTime Now, TUtcTime Later)
        : FNow(Now)
        , FLater(Later)
    {}
    TUtcTime At(system_clock::time_point) const override
    {
        long long reads = 0;
        {
            const std::lock_guard lock(FLock);
            reads = ++FReads;
        }
        FRead.notify_all();
        return reads > 1000000 ? FLater : FNow;
    }
    nanoseconds RealSpan(milliseconds Span) const override { return Span; }

    long long reads() const
    {
        const std::lock_guard lock(FLock);
        return FReads;
    }
    bool waitReads(long long count) const
    {
        std::unique_lock lock(FLock);
        return FRead.wait_for(lock, seconds(60), [&] { return FReads >= count; });
    }

private:
    const TUtcTime FNow;
    const TUtcTime FLater;
    mutable std::mutex FLock;
    mutable std::condition_variable FRead;
    mutable long long FReads = 0;
};

// Moments as texts, so that a failure shows them.
std::vector<std::string> texts(const std::vector<TUtcTime>& moments)
{
    std::vector<std::string> all;
    for (const TUtcTime moment : moments)
        all.push_back(isoDateTimeText(moment));
    return all;
}

std::function<int(TUtcTime)> offsetsOf(const std::string& zone)
{
    return
        [clock = TTimeZone::Named(zone)](TUtcTime moment) { return clock.OffsetSeconds(moment); };
}

TEST(LogSchedule, EveryRoundTimeAroundAClockChangeIsATickAndEachIsWaitedFor)
{
    const struct {
        const char* Zone;
        TUtcTime Start;
        milliseconds Period;
        double Speed;
        std::vector<TUtcTime> Ticks;
    } cases[] = {
        // The end of summer time: the round times of the repeated hour come
        // twice, 02:00 summer time at 00:00 UTC and 02:00 winter time at
        // 01:00 UTC.
        {"Europe/Madrid",
         utc(2026, 10, 24, 23, 30),
         hours(1),
         3600,
         {utc(2026, 10, 25, 0, 0), utc(2026, 10, 25, 1, 0), utc(2026, 10, 25, 2, 0)}},
        {"Europe/Madrid",
         utc(2026, 10, 25, 0, 59, 50),
         seconds(5),
         50,
         {utc(2026, 10, 25, 0, 59, 55), utc(2026, 10, 25, 1, 0, 0), utc(2026, 10, 25, 1, 0, 5)}},
        {"Australia/Sydney",
         utc(2026, 4, 4, 14, 30),
         hours(1),
         3600,
         {utc(2026, 4, 4, 15, 0), utc(2026, 4, 4, 16, 0), utc(2026, 4, 4, 17, 0)}},
        // Half an hour back: 01:00 at 14:00 UTC, 02:00 at 15:30 UTC.
        {"Australia/Lord_Howe",
         utc(2026, 4, 4, 13, 30),
         hours(1),
         3600,
         {utc(2026, 4, 4, 14, 0), utc(2026, 4, 4, 15, 30), utc(2026, 4, 4, 16, 30)}},
        // The start of summer time: 01:00 winter time, then 03:00.
        {"Europe/Madrid",
         utc(2026, 3, 28, 23, 30),
         hours(1),
         3600,
         {utc(2026, 3, 29, 0, 0), utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 2, 0)}},
        {"Australia/Sydney",
         utc(2026, 10, 3, 14, 30),
         hours(1),
         3600,
         {utc(2026, 10, 3, 15, 0), utc(2026, 10, 3, 16, 0), utc(2026, 10, 3, 17, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Zone) + " from " + isoDateTimeText(c.Start));
        const TScaledClock scaled(c.Start, c.Speed);
        const TCountingClock clock(scaled);
        TLogSchedule schedule(c.Period, static_cast<int>(c.Ticks.size()), clock, offsetsOf(c.Zone));
        std::vector<TUtcTime> ticks;
        EXPECT_TRUE(
            schedule.Run([&](TUtcTime tick) { ticks.push_back(tick); }, [] { return true; }));
        EXPECT_EQ(texts(ticks), texts(c.Ticks));
        // A few looks a tick; a schedule that loops without waiting looks
        // many thousand times.
        EXPECT_LT(clock.reads(), 1000);
    }
}

TEST(LogSchedule, AStopInTheRepeatedHourEndsTheRunAtOnce)
{
    // 02:30 summer time in Madrid, the first time round: the next tick is
    // 02:00 winter time, half an hour on, and the clock stands still.
    const TStandingClock clock(utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 0));
    TLogSchedule schedule(hours(1), 0, clock, offsetsOf("Europe/Madrid"));
    std::vector<TUtcTime> ticks;
    bool ended = true;
    std::thread run([&] {
        ended = schedule.Run([&](TUtcTime tick) { ticks.push_back(tick); }, [] { return true; });
    });
    // For the tick, and to wait for it.
    EXPECT_TRUE(clock.waitReads(2));
    EXPECT_TRUE(schedule.Stop());
    run.join();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(ticks.empty());
    EXPECT_LT(clock.reads(), 1000);
}

TEST(LogSchedule, TicksOnTheClocksRoundTimesThenTheReadingsAreAwaited)
{
    // A minute in a tenth of a second.
    const TScaledClock clock(utc(2026, 1, 1, 0, 0, 30), 600);
    TLogSchedule schedule(minutes(1), 4, clock);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<TUtcTime> ticks;
    std::vector<TUtcTime> reached;
    bool idle = false;
    bool idleRefused = false;

    // The readings of the last tick end once the schedule has found them
    // still running.
    std::thread readings([&] {
        {
            std::unique_lock hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, seconds(60), [&] { return idleRefused; }));
            idle = true;
        }
        schedule.Notify();
    });
    const bool ended = schedule.Run(
        [&](TUtcTime tick) {
            const std::lock_guard hold(lock);
            ticks.push_back(tick);
            reached.push_back(clock.Now());
        },
        [&] {
            const std::lock_guard hold(lock);
            if (!idle && ticks.size() == 4) {
                idleRefused = true;
                changed.notify_all();
            }
            return idle;
        });
    readings.join();

    EXPECT_TRUE(ended);
    EXPECT_TRUE(idle);
    // Minutes are round in every zone; the first comes after the start.
    EXPECT_EQ(ticks, (std::vector<TUtcTime>{utc(2026, 1, 1, 0, 1), utc(2026, 1, 1, 0, 2),
                                            utc(2026, 1, 1, 0, 3), utc(2026, 1, 1, 0, 4)}));
    for (std::size_t i = 0; i < reached.size(); ++i)
        EXPECT_GE(reached[i], ticks[i]);
}

TEST(LogSchedule, AStopEndsTheRunAtOnce)
{
    // Stopped before it runs: no tick.
    {
        TLogSchedule schedule(hours(24), 0);
        EXPECT_TRUE(schedule.Stop());
        EXPECT_FALSE(schedule.Stop());
        int ticks = 0;
        EXPECT_FALSE(schedule.Run([&](TUtcTime) { ++ticks; }, [] { return true; }));
        EXPECT_EQ(ticks, 0);
    }
    // Stopped while it waits a day for its tick on the system's clock.
    {
        TLogSchedule schedule(hours(24), 0);
        std::thread stopper([&] { schedule.Stop(); });
        int ticks = 0;
        EXPECT_FALSE(schedule.Run([&](TUtcTime) { ++ticks; }, [] { return true; }));
        stopper.join();
        EXPECT_EQ(ticks, 0);
    }
    // Stopped while it waits for a reading that never ends.
    {
        const TScaledClock clock(utc(2026, 1, 1, 0, 0, 50), 600);
        TLogSchedule schedule(seconds(10), 1, clock);
        std::thread stopper;
        EXPECT_FALSE(
            schedule.Run([&](TUtcTime) { stopper = std::thread([&] { schedule.Stop(); }); },
                         [] { return false; }));
        stopper.join();
    }
}

TEST(LogSchedule, AClockSetWhileItWaitsMovesTheTickOrReachesIt)
{
    const struct {
        const char* What;
        TUtcTime SetTo;
        TUtcTime Tick;
    } cases[] = {
        // Set back two days: the tick is the round minute after the new time.
        {"back", utc(2026, 1, 8, 10, 58, 59, 700), utc(2026, 1, 8, 10, 59)},
        // Set forward past the tick: the tick is taken at once, late.
        {"forward", utc(2026, 1, 10, 12, 0, 0, 500), utc(2026, 1, 10, 10, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSettableClock clock(utc(2026, 1, 10, 10, 58, 30));
        TLogSchedule schedule(minutes(1), 1, clock);
        std::thread setter([&] {
            // Read twice under the schedule's lock: for the tick, and to
            // wait for it; the wake-up reaches the wait.
            ASSERT_TRUE(clock.waitReads(2));
            clock.set(c.SetTo);
            schedule.Notify();
        });
        std::vector<TUtcTime> ticks;
        TUtcTime reached{};
        EXPECT_TRUE(schedule.Run(
            [&](TUtcTime tick) {
                ticks.push_back(tick);
                reached = clock.Now();
            },
            [] { return true; }));
        setter.join();
        EXPECT_EQ(ticks, std::vector<TUtcTime>{c.Tick});
        EXPECT_GE(reached, c.SetTo);
    }
}

} // namespace
