// ISO 8601 times read back: what the JSON of a reading holds, and what a
// person types to pick a span of readings.
#include "platform/DateTime.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using TMoment = sys_time<milliseconds>;

TEST(IsoTime, FormsThatAreRead)
{
    struct Case {
        const char* Text;
        TMoment Moment;
        int Offset;
    };
    const Case cases[] = {
        {"2026-12-17T21:05:07.123Z", utc(2026, 12, 17, 21, 5, 7, 123), 0},
        {"2026-12-17T22:05:07.123+01:00", utc(2026, 12, 17, 21, 5, 7, 123), 3600},
        {"2026-12-17T02:05:07.123-05:30", utc(2026, 12, 17, 7, 35, 7, 123), -19800},
        {"2026-12-17T21:05:07Z", utc(2026, 12, 17, 21, 5, 7), 0},
        {"2026-12-17T21:05Z", utc(2026, 12, 17, 21, 5), 0},
        {"2026-12-17T21:05:07.1Z", utc(2026, 12, 17, 21, 5, 7, 100), 0},
        // Beyond the millisecond, truncated.
        {"2026-12-17T21:05:07.123999999Z", utc(2026, 12, 17, 21, 5, 7, 123), 0},
        {"2026-12-17", utc(2026, 12, 17), 0},
        {"2028-02-29T23:59:59.999+14:00", utc(2028, 2, 29, 9, 59, 59, 999), 50400},
        {"1969-12-31T23:59:59.999Z", utc(1969, 12, 31, 23, 59, 59, 999), 0},
        // The day before in UTC.
        {"2027-01-01T00:30+01:00", utc(2026, 12, 31, 23, 30), 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TMoment moment{};
        int offset = 12345;
        ASSERT_TRUE(isoTextToTime(c.Text, moment, &offset));
        EXPECT_EQ(moment, c.Moment);
        EXPECT_EQ(offset, c.Offset);
    }
}

TEST(IsoTime, WhatIsNotAMomentIsRefused)
{
    for (const char* text : {"",
                             "2026",
                             "2026-12",
                             "2026-13-01",
                             "2026-02-29",
                             "2026-04-31",
                             "2026-00-10",
                             "2026-12-00",
                             "2026-12-17T21:05",
                             "2026-12-17T21:05:07",
                             "2026-12-17 21:05:07Z",
                             "2026-12-17T24:00Z",
                             "2026-12-17T21:60Z",
                             "2026-12-17T21:05:60Z",
                             "2026-12-17T21:05:07.Z",
                             "2026-12-17T21:05:07.1234567890Z",
                             "2026-12-17T21:05:07+0100",
                             "2026-12-17T21:05:07+01",
                             "2026-12-17T21:05:07+24:00",
                             "2026-12-17T21:05:07Zjunk",
                             "2026-12-17Z",
                             "2026-12-17T",
                             "+2026-12-17",
                             "2026-1-17",
                             "２026-12-17",
                             "2026-12-17T21:5Z"}) {
        SCOPED_TRACE(text);
        TMoment moment = utc(2000, 1, 1);
        int offset = 7;
        EXPECT_FALSE(isoTextToTime(text, moment, &offset));
        EXPECT_EQ(moment, utc(2000, 1, 1));
        EXPECT_EQ(offset, 7);
    }
}

// Whatever the writers write, the reader gives back.
TEST(IsoTime, WrittenTextsComeBack)
{
    for (const TMoment moment : {utc(2026, 3, 29, 0, 59, 59, 999), utc(1999, 12, 31, 23, 59, 59, 5),
                                 utc(2040, 6, 30, 12)}) {
        for (const int offset : {0, 3600, 7200, -10800, 34200, -34200}) {
            TMoment back{};
            int backOffset = 0;
            ASSERT_TRUE(isoTextToTime(isoLocalText(moment, offset), back, &backOffset));
            EXPECT_EQ(back, moment);
            EXPECT_EQ(backOffset, offset);
            ASSERT_TRUE(isoTextToTime(isoUtcText(moment), back, &backOffset));
            EXPECT_EQ(back, moment);
            EXPECT_EQ(backOffset, 0);
        }
    }
}

TEST(IsoTime, DateTimeAtAnOffset)
{
    const TMoment moment = utc(2026, 12, 31, 23, 30, 15, 250);
    EXPECT_DOUBLE_EQ(dateTimeAtOffset(moment, 0), encodeDateTime(2026, 12, 31, 23, 30, 15, 250));
    EXPECT_DOUBLE_EQ(dateTimeAtOffset(moment, 3600), encodeDateTime(2027, 1, 1, 0, 30, 15, 250));
    EXPECT_DOUBLE_EQ(dateTimeAtOffset(moment, -36000),
                     encodeDateTime(2026, 12, 31, 13, 30, 15, 250));
}

} // namespace
