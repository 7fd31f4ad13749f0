#pragma once

#include "reading/MeterReader.h"
#include "reading/MeterSetup.h"
#include "serve/AlpacaDevice.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

class TLiveState;
class TMeterShare;

// --alpaca and --alpaca-discovery-port, of share and log: the meters as
// Alpaca ObservingConditions devices (serve/AlpacaDevice.h).
struct TAlpacaCliOptions {
    std::optional<std::string> Listen; // [ADDR:]PORT
    std::string DiscoveryPort = "32227";
};

void AddAlpacaOptions(CLI::App& Command, TAlpacaCliOptions& Options);

// The server's options with no meters yet, std::nullopt without --alpaca;
// throws EUsage naming the option for a value that makes no server.
std::optional<TAlpacaOptions> AlpacaServerOptions(const TAlpacaCliOptions& Options);

// The line that says where the server listens, so that a user (or a test
// that asked for port 0) knows the address: no line end.
std::string AlpacaStartedLine(const TAlpacaDevice& Device);

// The share's meter as a device: its values are those of the meter's last
// "rx" answer, or of a fresh exchange when that is older than the share's
// --max-age, waited for at most Wait; Refresh asks for a fresh one.
TAlpacaMeter SharedAlpacaMeter(TMeterShare& Share, const std::string& Meter,
                               std::chrono::milliseconds Wait);

// The Alpaca server of log --alpaca: each meter's last reading of the run,
// noted by a sink in front of the logger's outputs. Start it with the stop
// signals blocked, so that its threads never take them.
class TLogAlpaca {
public:
    // Starts serving the meters at once and says where on standard error;
    // throws EAlpacaDevice when it cannot listen. Location: the site's.
    TLogAlpaca(TAlpacaOptions Options, const std::vector<TMeterSetup>& Meters,
               const std::string& Location);
    ~TLogAlpaca();

    // The sink the meter readers report to, in front of Next.
    TReadingSink& Over(TReadingSink& Next);

    // Ends serving; harmless twice.
    void Stop();

private:
    std::unique_ptr<TLiveState> FLive;
    std::unique_ptr<TAlpacaDevice> FDevice;
};
