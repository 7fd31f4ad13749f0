#pragma once

#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "nights/NightSummary.h"
#include "reading/Reading.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A night ends for the logger when the Sun comes back above -12° in the
// morning (the end of nautical twilight): the sky is too bright by then for
// anything to change the night's figures.
inline constexpr double NightEndSunAltitude = -12;

// The moment night Night (its evening's date, YYYY-MM-DD) ends at the site:
// the Sun's first rise above NightEndSunAltitude between the local midnight
// and the local noon that end it, to a second; that noon when the Sun does
// not cross it that morning (a polar summer or winter).
TUtcTime NightEnd(const std::string& Night, const TGeoPosition& Position, const TTimeZone& Zone);

// The last night that has ended at Moment.
std::string LastEndedNight(TUtcTime Moment, const TGeoPosition& Position, const TTimeZone& Zone);

// Where the keeper takes a meter's readings from and where its summaries go.
// Each is called on the keeper's thread only, so each may hold what it opens
// (a store) for the next call. Meter is the meter's newest reading.
struct TNightKeeperParts {
    // The meter's samples from From to before To.
    std::function<std::vector<TNightSample>(const TReading& Meter, TUtcTime From, TUtcTime To)>
        Samples;
    // Whether the night's summary of the meter is kept already, from an
    // earlier run.
    std::function<bool(const TReading& Meter, const std::string& Night)> Kept;
    // Keeps the summary (a store, a broker, a file). Throws Exception when
    // it cannot now; it is tried again with the meter's next reading.
    std::function<void(const TReading& Meter, const TNightSummary& Summary)> Keep;
    // One line for a person: a night summed up, or what went wrong.
    std::function<void(const std::string& Line)> Log;
    // The summary's Meter; without it, the serial number.
    std::function<std::string(const TReading& Meter)> Name;
};

// Sums each meter's nights up as they end, for a logger that runs for days:
// handed every reading it takes, it works out, on a thread of its own, the
// summary of the last night that has ended for each meter (the nights'
// analysis, nights/NightSummary.h, over the night's readings and two hours
// either side for the clouds' window) as soon as a reading comes after the
// night's end, and keeps it once. The summary holds the readings up to that
// reading, so it is the same whenever the work gets to it. A night that ended while the logger was
// not running is summed up with the meter's first reading; only the last
// one: older nights are left alone. A night whose summary is kept already
// (Kept) is not summed up again, nor one without readings before its end.
class TNightKeeper {
public:
    TNightKeeper(TGeoPosition Position, TTimeZone Zone, TNightKeeperParts Parts);
    // Stops as Stop does.
    ~TNightKeeper();

    TNightKeeper(const TNightKeeper&) = delete;
    TNightKeeper& operator=(const TNightKeeper&) = delete;

    // Hands a taken reading on and returns at once. Thread-safe.
    void ReadingTaken(const TReading& Reading);

    // Sums up what the readings handed so far call for, then ends the
    // thread. Harmless twice.
    void Stop();

    // Summaries kept in this run.
    std::size_t Summed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
