#pragma once

#include "cli/AlpacaServer.h"
#include "cli/Commands.h"
#include "reading/ReadingEngine.h"
#include "serve/MeterShare.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// lumivar-cli share: one meter for many programs, over the meter's own
// protocol (serve/MeterShare.h).
struct TShareOptions {
    TMeterOptions Meter;
    std::string Listen;
    std::string MaxAge = "10";
    bool Discoverable = false;
    std::string DiscoveryPort = "30718";
    TAlpacaCliOptions Alpaca;
};

CLI::App* AddShareCommand(CLI::App& App, TShareOptions& Options);
int RunShare(const TShareOptions& Options);

// Adds --share, --max-age, --discoverable and --discovery-port to log.
void AddLogShareOptions(CLI::App& Log, TLogShareOptions& Options);

class TLogShare {
public:
    // Starts sharing the meter and says where on standard error; throws
    // EUsage for options that make no share, EMeterShare when it cannot
    // listen. Start it with the stop signals blocked, so that its threads
    // never take them.
    TLogShare(const TLogShareOptions& Options, const TMeterSetup& Setup);
    ~TLogShare();

    // The engine's options that read the meter through the share.
    TReadingEngine::TOptions EngineOptions();

private:
    const TMeterSetup FSetup;
    std::unique_ptr<TDmSQMBase> FMeterObject;
    std::unique_ptr<TSharedMeter> FMeter;
    std::unique_ptr<TMeterShare> FShare;
};

// The share of log's options; null without --share. Throws EUsage unless
// Meters holds one meter.
std::unique_ptr<TLogShare> StartLogShare(const TLogShareOptions& Options,
                                         const std::vector<TMeterSetup>& Meters);
