#include "nights/NightKeeper.h"

#include "astro/SunMoon.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using std::chrono::hours;
using std::chrono::minutes;

std::string dayBefore(const std::string& night)
{
    TUtcTime day{};
    isoTextToTime(night, day);
    return isoUtcText(day - hours(24)).substr(0, 10);
}

bool risen(const TGeoPosition& position, TUtcTime moment)
{
    return SunAltitude(position, moment) > NightEndSunAltitude;
}

} // namespace

TUtcTime NightEnd(const std::string& Night, const TGeoPosition& Position, const TTimeZone& Zone)
{
    const TLocalTime noon = NightNoon(Night);
    const TUtcTime midnight = Zone.ToUtc(noon + hours(12));
    const TUtcTime nextNoon = Zone.ToUtc(noon + hours(24));
    bool wasUp = risen(Position, midnight);
    // Sampled every 10 minutes, the rise found to the second.
    for (TUtcTime at = midnight; at < nextNoon;) {
        const TUtcTime next = std::min(nextNoon, at + minutes(10));
        const bool up = risen(Position, next);
        if (up && !wasUp) {
            TUtcTime low = at;
            TUtcTime high = next;
            while (high - low > std::chrono::seconds(1)) {
                const TUtcTime middle = low + (high - low) / 2;
                (risen(Position, middle) ? high : low) = middle;
            }
            return high;
        }
        wasUp = up;
        at = next;
    }
    return nextNoon;
}

std::string LastEndedNight(TUtcTime Moment, const TGeoPosition& Position, const TTimeZone& Zone)
{
    const std::string night = NightOf(Moment, Zone);
    return Moment >= NightEnd(night, Position, Zone) ? night : dayBefore(night);
}

struct TNightKeeper::Impl {
    Impl(TGeoPosition position, TTimeZone zone, TNightKeeperParts parts)
        : Position(position)
        , Zone(std::move(zone))
        , Parts(std::move(parts))
    {}

    void run();
    void look(const TReading& meter);
    std::string lastEnded(TUtcTime moment);
    void say(const std::string& line) const
    {
        if (Parts.Log)
            Parts.Log(line);
    }

    const TGeoPosition Position;
    const TTimeZone Zone;
    const TNightKeeperParts Parts;

    // Handed from the readings' threads to the keeper's.
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::map<std::string, TReading> Newest; // by serial number
    bool Stopping = false;
    std::size_t SummedCount = 0;

    // The keeper thread's own: the last night dealt with for each meter, and
    // the end of the night the last moment looked at belongs to.
    std::map<std::string, std::string> Done;
    std::string EndsNight;
    TUtcTime Ends{};

    std::thread Thread;
};

std::string TNightKeeper::Impl::lastEnded(TUtcTime moment)
{
    // The Sun is worked out once a night, not once a reading.
    const std::string night = NightOf(moment, Zone);
    if (night != EndsNight) {
        EndsNight = night;
        Ends = NightEnd(night, Position, Zone);
    }
    return moment >= Ends ? night : dayBefore(night);
}

void TNightKeeper::Impl::look(const TReading& meter)
{
    const std::string night = lastEnded(meter.TimeUtc);
    const auto done = Done.find(meter.Serial);
    if (done != Done.end() && done->second >= night)
        return;
    try {
        if (Parts.Kept && Parts.Kept(meter, night)) {
            Done[meter.Serial] = night;
            return;
        }
        // The night's span, and two hours either side for the clouds' window,
        // up to the reading that tells that the night has ended: the summary
        // is the night as it was then, whenever the work gets to it. That
        // reading may still be on its way to the store; the analysis takes
        // a moment once.
        const TLocalTime noon = NightNoon(night);
        const TUtcTime from = Zone.ToUtc(noon) - hours(2);
        const TUtcTime to = std::min(Zone.ToUtc(noon + hours(24)) + hours(2),
                                     meter.TimeUtc + std::chrono::milliseconds(1));
        std::vector<TNightSample> samples = Parts.Samples(meter, from, to);
        if (meter.TimeUtc >= from)
            samples.push_back({meter.TimeUtc, meter.Brightness});
        // Readings only from after the night's end (a logger first started
        // in the morning) leave nothing of the night to sum up.
        const TUtcTime end = NightEnd(night, Position, Zone);
        if (std::none_of(samples.begin(), samples.end(), [&](const TNightSample& sample) {
                return sample.TimeUtc >= Zone.ToUtc(noon) && sample.TimeUtc < end;
            })) {
            Done[meter.Serial] = night;
            return;
        }
        const std::vector<TAnalysedReading> readings =
            AnalyseReadings(std::move(samples), Position);
        for (const TNightSummary& summary : SummariseNights(
                 readings, Position, Zone, Parts.Name ? Parts.Name(meter) : meter.Serial)) {
            if (summary.Night != night)
                continue;
            Parts.Keep(meter, summary);
            {
                const std::lock_guard lock(Lock);
                ++SummedCount;
            }
            say("The night of " + night + " of meter " + meter.Serial +
                " is summed up: " + std::to_string(summary.Readings) + " readings.");
        }
        // A night without readings has nothing to sum up.
        Done[meter.Serial] = night;
    } catch (const std::exception& error) {
        say("The night of " + night + " of meter " + meter.Serial +
            " could not be summed up; it is tried again with the next reading. " + error.what());
    }
}

void TNightKeeper::Impl::run()
{
    for (;;) {
        std::map<std::string, TReading> newest;
        {
            std::unique_lock lock(Lock);
            Wake.wait(lock, [this] { return Stopping || !Newest.empty(); });
            if (Newest.empty())
                return;
            newest.swap(Newest);
        }
        for (const auto& [serial, meter] : newest)
            look(meter);
    }
}

TNightKeeper::TNightKeeper(TGeoPosition Position, TTimeZone Zone, TNightKeeperParts Parts)
    : FImpl(std::make_unique<Impl>(Position, std::move(Zone), std::move(Parts)))
{
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->run(); });
}

TNightKeeper::~TNightKeeper()
{
    Stop();
}

void TNightKeeper::ReadingTaken(const TReading& Reading)
{
    if (Reading.Stage != TReadingStage::Complete || Reading.Serial.empty())
        return;
    {
        const std::lock_guard lock(FImpl->Lock);
        if (FImpl->Stopping)
            return;
        TReading& newest = FImpl->Newest[Reading.Serial];
        if (newest.Serial.empty() || newest.TimeUtc <= Reading.TimeUtc)
            newest = Reading;
    }
    FImpl->Wake.notify_one();
}

void TNightKeeper::Stop()
{
    {
        const std::lock_guard lock(FImpl->Lock);
        FImpl->Stopping = true;
    }
    FImpl->Wake.notify_one();
    if (FImpl->Thread.joinable())
        FImpl->Thread.join();
}

std::size_t TNightKeeper::Summed() const
{
    const std::lock_guard lock(FImpl->Lock);
    return FImpl->SummedCount;
}
