#pragma once

#include "reading/Reading.h"

#include <chrono>

// A moment in UTC from its calendar date and time of day.
inline TUtcTime utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                    int second = 0, int millisecond = 0)
{
    using namespace std::chrono;
    return TUtcTime(sys_days(std::chrono::year(year) / month / day) + hours(hour) +
                    minutes(minute) + seconds(second) + milliseconds(millisecond));
}
