// When the logger reads: period texts and ticks on the local clock.
#include "reading/Schedule.h"

#include "astro/TimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

TEST(Duration, PeriodTexts)
{
    const struct {
        const char* Text;
        milliseconds Period;
    } good[] = {
        {"1s", seconds(1)},
        {"30s", seconds(30)},
        {"5m", minutes(5)},
        {"1h", hours(1)},
        {"1.5h", minutes(90)},
        {"0.5m", seconds(30)},
        {"1.0005s", milliseconds(1001)},
        {"24h", hours(24)},
        {"1440m", hours(24)},
        {"007s", seconds(7)},
    };
    for (const auto& c : good)
        EXPECT_EQ(ParseDuration(c.Text), c.Period) << c.Text;

    const struct {
        const char* Text;
        const char* Message;
    } bad[] = {
        {"30", "'30' has no unit: give a number with s, m or h, such as 30s, 5m or 1h."},
        {"1.5", "'1.5' has no unit"},
        {"", "'' is not a period"},
        {"s", "'s' is not a period"},
        {"5x", "'5x' is not a period"},
        {"5 m", "'5 m' is not a period"},
        {"-5m", "'-5m' is not a period"},
        {"5ms", "'5ms' is not a period"},
        {"1e3s", "'1e3s' is not a period"},
        {"1.2.3s", "'1.2.3s' is not a period"},
        {"5,5m", "'5,5m' is not a period"},
        {"0s", "The period must be at least 1s."},
        {"0.999s", "The period must be at least 1s."},
        {"24.001h", "The period must be at most 24h."},
        {"99999999999999999999h", "The period must be at most 24h."},
    };
    for (const auto& c : bad) {
        try {
            ParseDuration(c.Text);
            ADD_FAILURE() << c.Text << " was taken";
        } catch (const EDuration& error) {
            EXPECT_EQ(error.Message().rfind(c.Message, 0), 0u) << error.Message();
        }
    }
}

TUtcTime at(int hh, int mm, int ss, int ms = 0)
{
    return TUtcTime{sys_days(year(2026) / 12 / 17) + hours(hh) + minutes(mm) + seconds(ss) +
                    milliseconds(ms)};
}

TEST(NextTick, RoundTimesOfTheLocalClock)
{
    auto fixed = [](int offset) { return [offset](TUtcTime) { return offset; }; };
    const struct {
        TUtcTime Now;
        milliseconds Period;
        int Offset;
        TUtcTime Tick;
    } cases[] = {
        {at(21, 3, 7, 500), minutes(5), 0, at(21, 5, 0)},
        // A moment on a tick waits for the next one.
        {at(21, 5, 0), minutes(5), 0, at(21, 10, 0)},
        {at(21, 4, 59, 999), minutes(5), 0, at(21, 5, 0)},
        {at(21, 0, 0, 1), seconds(1), 0, at(21, 0, 1)},
        // Hours on the hour of the local clock, also half an hour off UTC.
        {at(21, 10, 0), hours(1), 5 * 3600 + 30 * 60, at(21, 30, 0)},
        {at(21, 40, 0), hours(1), 5 * 3600 + 30 * 60, at(22, 30, 0)},
        {at(21, 10, 0), hours(1), -3600, at(22, 0, 0)},
        // Every day at local midnight.
        {at(21, 10, 0), hours(24), 3600, at(23, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextTick(c.Now, c.Period, fixed(c.Offset)), c.Tick);
}

TEST(NextTick, AClockChangeBeforeTheTickKeepsItOnTheRoundLocalTime)
{
    // At 01:00 UTC the local clock goes from UTC+1 to UTC+2 (summer time).
    const TUtcTime change = at(1, 0, 0);
    auto summerTime = [change](TUtcTime moment) { return moment < change ? 3600 : 7200; };
    // 00:30 UTC is 01:30 local; the next round 3 hours on the local clock is
    // 03:00 local, which comes at 01:00 UTC under the new offset.
    EXPECT_EQ(NextTick(at(0, 30, 0), hours(3), summerTime), at(1, 0, 0));
    // Ticks that divide an hour are the same either side of the change.
    EXPECT_EQ(NextTick(at(0, 58, 0), minutes(5), summerTime), at(1, 0, 0));
    EXPECT_EQ(NextTick(at(1, 0, 0), minutes(5), summerTime), at(1, 5, 0));
}

// A moment of 2026 in UTC.
TUtcTime on(unsigned month, unsigned day, milliseconds time)
{
    return TUtcTime{sys_days(year(2026) / month / day) + time};
}

// The clock changes of 2026 in both hemispheres: the end of summer time
// (a repeated hour, or half hour at Lord Howe Island) and its start.
struct TClockChange {
    const char* Zone;
    TUtcTime Moment;
};
const TClockChange clockChanges[] = {
    {"Europe/Madrid", on(10, 25, 1h)},      {"Europe/Madrid", on(3, 29, 1h)},
    {"Australia/Sydney", on(4, 4, 16h)},    {"Australia/Sydney", on(10, 3, 16h)},
    {"Australia/Lord_Howe", on(4, 4, 15h)}, {"Australia/Lord_Howe", on(10, 3, 15h + 30min)},
};

std::function<int(TUtcTime)> offsetsOf(const char* zone)
{
    return
        [clock = TTimeZone::Named(zone)](TUtcTime moment) { return clock.OffsetSeconds(moment); };
}

TEST(NextTick, AClockChangeInEitherHemisphereLosesNoRoundTime)
{
    // Every second from three hours before each change to three after, with
    // its local clock: a round time is one at which that clock shows a whole
    // multiple of the period. The next tick after any moment is the first
    // round time after it, found by looking at each second in turn.
    for (const TClockChange& change : clockChanges) {
        SCOPED_TRACE(std::string(change.Zone) + " at " + isoDateTimeText(change.Moment));
        const auto offsetAt = offsetsOf(change.Zone);
        ASSERT_NE(offsetAt(change.Moment - 1ms), offsetAt(change.Moment));
        const TUtcTime first = change.Moment - 3h;
        std::vector<long long> local; // a second's local time, in seconds
        for (TUtcTime t = first; t < change.Moment + 3h; t += 1s)
            local.push_back(duration_cast<seconds>(t.time_since_epoch()).count() + offsetAt(t));

        for (const seconds period :
             {5s, seconds(1min), seconds(7min), seconds(1h), seconds(90min)}) {
            SCOPED_TRACE("every " + std::to_string(period.count()) + " s");
            // Moments a little after whole seconds, up to an hour and a half
            // after the change.
            for (std::size_t now = 0; now + 5400 < local.size(); now += 97) {
                std::size_t round = now + 1;
                while (local[round] % period.count() != 0)
                    ++round;
                const TUtcTime nowTime = first + seconds(now) + 250ms;
                ASSERT_EQ(isoDateTimeText(NextTick(nowTime, period, offsetAt)),
                          isoDateTimeText(first + seconds(round)))
                    << "after " << isoDateTimeText(nowTime);
            }
        }
    }
}

TEST(NextTick, TheRepeatedHoursRoundTimesAreTicksBothTimesRound)
{
    const struct {
        const char* Zone;
        TUtcTime Now;
        milliseconds Period;
        TUtcTime Tick;
    } cases[] = {
        // Madrid: 03:00 summer time is 02:00 winter time, at 01:00 UTC.
        {"Europe/Madrid", on(10, 25, 0h + 59min + 55s), 5s, on(10, 25, 1h)},
        {"Europe/Madrid", on(10, 25, 0h + 59min + 30s), 1min, on(10, 25, 1h)},
        // 02:00 summer time ticked, 02:00 winter time comes an hour later.
        {"Europe/Madrid", on(10, 25, 0h), 1h, on(10, 25, 1h)},
        {"Europe/Madrid", on(10, 25, 0h), 2h, on(10, 25, 1h)},
        // Sydney: 03:00 daylight time is 02:00 standard time, at 16:00 UTC.
        {"Australia/Sydney", on(4, 4, 15h), 1h, on(4, 4, 16h)},
        // Lord Howe Island goes back half an hour: 02:00 comes once, at
        // 15:30 UTC, and the hour before it is one and a half hours long.
        {"Australia/Lord_Howe", on(4, 4, 14h), 1h, on(4, 4, 15h + 30min)},
        // The start of summer time: 02:00 never comes, 03:00 does.
        {"Europe/Madrid", on(3, 29, 0h), 1h, on(3, 29, 1h)},
        {"Australia/Sydney", on(10, 3, 15h), 1h, on(10, 3, 16h)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isoDateTimeText(NextTick(c.Now, c.Period, offsetsOf(c.Zone))),
                  isoDateTimeText(c.Tick))
            << c.Zone << " after " << isoDateTimeText(c.Now);
}

TEST(NextTick, TheSystemsTimeZoneGivesATickAhead)
{
    const auto now = floor<milliseconds>(system_clock::now());
    const TUtcTime tick = NextTick(now, minutes(5));
    EXPECT_GT(tick, now);
    EXPECT_LE(tick - now, minutes(5));
    EXPECT_EQ(tick.time_since_epoch() % seconds(1), milliseconds(0));
}

} // namespace
