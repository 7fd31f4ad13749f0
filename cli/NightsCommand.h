#pragma once

#include "cli/SiteOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// lumivar-cli nights: each night's summary (clear or cloudy, how dark, the
// Moon) from a readings store, skyglow files or the window's readings file.
struct TNightsOptions {
    std::optional<std::string> Db;
    std::vector<std::string> Meters;  // of the store: addresses or serial numbers
    std::vector<std::string> Skyglow; // files or folders
    std::optional<std::string> Csv;
    std::optional<std::string> From; // evening dates
    std::optional<std::string> To;
    std::string Format = "table";
    bool Readings = false;
    TSiteOptions Site;
};

CLI::App* AddNightsCommand(CLI::App& App, TNightsOptions& Options);
int RunNights(const TNightsOptions& Options);
