/*
 * Keeps the latest state of each meter and passes the calls on to the next sink. FLock covers
 * FMeters and FIndex only; FNext and FMqtt are read without it, so Over and SetMqtt must be done
 * before other threads call in.
 */
#include "serve/LiveState.h"

#include <chrono>

TLiveState::TLiveState(const std::vector<std::string>& Meters)
{
    for (const std::string& address : Meters)
        meter(address);
}

TReadingSink& TLiveState::Over(TReadingSink& Next)
{
    FNext = &Next;
    return *this;
}

void TLiveState::SetMqtt(std::function<TMqttLive()> Mqtt)
{
    FMqtt = std::move(Mqtt);
}

// Callers hold FLock, except the constructor. FIndex gives a meter's place in FMeters; an unknown
// address is appended, a repeated one finds its first entry. The reference lasts until the next
// append, which may move the vector.
TMeterLive& TLiveState::meter(const std::string& Meter)
{
    const auto [place, added] = FIndex.emplace(Meter, FMeters.size());
    if (added)
        FMeters.push_back(TMeterLive{Meter});
    return FMeters[place->second];
}

void TLiveState::ReadingTaken(const TReading& Reading)
{
    {
        const std::lock_guard lock(FLock);
        TMeterLive& live = meter(Reading.Meter);
        live.Last = Reading;
        live.FailuresInARow = 0;
        live.LastMessage.clear();
        ++live.Readings;
    }
    // Outside the lock, so that a slow output does not block Snapshot.
    if (FNext != nullptr)
        FNext->ReadingTaken(Reading);
}

void TLiveState::ReadingFailed(const std::string& Meter, const std::string& Message)
{
    {
        const auto now =
            std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        const std::lock_guard lock(FLock);
        TMeterLive& live = meter(Meter);
        live.LastFailure = now;
        ++live.FailuresInARow;
        live.LastMessage = Message;
        ++live.Errors;
    }
    if (FNext != nullptr)
        FNext->ReadingFailed(Meter, Message);
}

void TLiveState::ReadingEnded()
{
    if (FNext != nullptr)
        FNext->ReadingEnded();
}

TLiveSnapshot TLiveState::Snapshot() const
{
    TLiveSnapshot snapshot;
    snapshot.Logging = true;
    {
        const std::lock_guard lock(FLock);
        snapshot.Meters = FMeters;
    }
    if (FMqtt)
        snapshot.Mqtt = FMqtt();
    return snapshot;
}
