#pragma once

#include "platform/Exception.h"
#include "reading/Reading.h"
#include "serve/ListenAddress.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An Alpaca server that cannot start: its message names the address and the
// cause.
class EAlpacaDevice : public Exception {
public:
    using Exception::Exception;
};

// The UDP port on which Alpaca clients look for servers.
inline constexpr int AlpacaDiscoveryPort = 32227;

// One meter, served as an ObservingConditions device.
struct TAlpacaMeter {
    std::string Meter; // the meter's address text, in the device's name
    // The meter's latest reading; std::nullopt while there is none. Called
    // on the server's threads, several at once; it may wait for a fresh
    // reading, but not for long. An exception it throws is answered as the
    // device's error, with its message.
    std::function<std::optional<TReading>()> Latest;
    // Asks for a fresh reading and returns without waiting for it; none:
    // Refresh is accepted and does nothing, the readings come on their own.
    std::function<void()> Refresh{};
};

struct TAlpacaOptions {
    TListenAddress Listen;
    // The UDP port of the discovery query; none: the query is not answered.
    // 0 lets the system choose, which DiscoveryPort() then reports.
    std::optional<int> Discovery = AlpacaDiscoveryPort;
    // Device number N is Meters[N].
    std::vector<TAlpacaMeter> Meters;
    std::string Location{}; // the server's description; may be empty
    // Told of what goes wrong on the server's side, a line each, on its
    // threads.
    std::function<void(const std::string& Message)> Log{};
};

// An ASCOM Alpaca server of ObservingConditions devices, one a meter: each
// device tells the sky's quality (the meter's brightness, in magnitudes per
// square arc second) and the temperature of the meter's sensor, and answers
// every other sensor of the interface as not implemented. It serves the
// management API and the device API over HTTP on the server's own threads
// and, where asked, answers Alpaca's discovery query on UDP. It listens from
// construction to Stop() or destruction.
class TAlpacaDevice {
public:
    // Binds and starts; throws EAlpacaDevice when it cannot bind.
    explicit TAlpacaDevice(TAlpacaOptions Options);
    ~TAlpacaDevice();

    TAlpacaDevice(const TAlpacaDevice&) = delete;
    TAlpacaDevice& operator=(const TAlpacaDevice&) = delete;

    // Where the HTTP server listens, with the port it got.
    const TListenAddress& Address() const;
    int DiscoveryPort() const; // 0 without discovery

    // Closes the sockets and ends the threads; harmless when stopped.
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> FImpl;
};
