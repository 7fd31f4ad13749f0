#pragma once

#include "reading/Reading.h"

#include <chrono>
#include <string>
#include <vector>

namespace date {
class time_zone;
}

// Local time as a plain count from 1970-01-01 00:00 of the local calendar,
// to the millisecond: what a wall clock in the zone showed.
using TLocalTime = std::chrono::local_time<std::chrono::milliseconds>;

// A time zone: an IANA zone from the system's zone database, or the
// process's own local time as the C library keeps it (the TZ variable, or
// /etc/localtime), which is what the window and the readings file show.
class TTimeZone {
public:
    // The process's local time.
    static TTimeZone System();
    // A named zone; throws ESite when the name is not in the zone database.
    static TTimeZone Named(const std::string& Name);
    // Named(Name), or System() for an empty name.
    static TTimeZone FromName(const std::string& Name);

    // The zone's name for people and files: the IANA name, or for the
    // process's zone the TZ variable's value or the system's zone name.
    const std::string& Name() const { return FName; }

    // The offset from UTC in force at a moment, in seconds east of Greenwich.
    int OffsetSeconds(TUtcTime Moment) const;
    TLocalTime ToLocal(TUtcTime Moment) const
    {
        return TLocalTime(Moment.time_since_epoch() + std::chrono::seconds(OffsetSeconds(Moment)));
    }

    // The moment a wall clock in the zone showed Local: in a repeated hour
    // the first of the two, in a skipped one the moment the offset before
    // the change gives.
    TUtcTime ToUtc(TLocalTime Local) const;

private:
    TTimeZone(const date::time_zone* Zone, std::string Name)
        : FZone(Zone)
        , FName(std::move(Name))
    {}

    const date::time_zone* FZone; // nullptr: the C library's local time
    std::string FName;
};

// The names of the zones in the system's zone database, in name order, old
// names such as "Australia/NSW" included. Empty when there is no database.
std::vector<std::string> TimeZoneNames();

// "YYYY-MM-DDTHH:mm:ss.fff" of a moment or of a local time.
std::string isoDateTimeText(TUtcTime Moment);
std::string isoDateTimeText(TLocalTime Moment);
