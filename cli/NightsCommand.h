#pragma once

#include "cli/NightSourceOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// lumivar-cli nights: each night's summary (clear or cloudy, how dark, the
// Moon) from a readings store, skyglow files or the window's readings file.
struct TNightsOptions {
    TNightSourceOptions Source;
    std::string Format = "table";
    bool Readings = false;
};

CLI::App* AddNightsCommand(CLI::App& App, TNightsOptions& Options);
int RunNights(const TNightsOptions& Options);
