#pragma once

#include "cli/AlpacaServer.h"
#include "cli/Commands.h"

#include <optional>
#include <string>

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
