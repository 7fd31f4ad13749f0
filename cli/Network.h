#pragma once

#include "cli/SiteOptions.h"
#include "cli/Station.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// The commands of a station network: export from a readings store, and
// collect what stations publish into one.

struct TExportOptions {
    std::string Db;
    std::optional<std::string> DbCa;
    std::vector<std::string> Meters; // address texts or serial numbers
    std::optional<std::string> From;
    std::optional<std::string> To;
    std::string Format; // csv, skyglow, jsonl
    std::optional<std::string> Output;
    bool MoonColumns = false;
    TSiteOptions Site; // for skyglow
};

struct TCollectOptions {
    TMqttArgs Mqtt;
    std::string Db;
    std::optional<std::string> DbCa;
    std::optional<std::string> DbQueue;
    std::optional<std::string> ClientId;
    std::optional<std::string> ShareGroup;
};

CLI::App* AddExportCommand(CLI::App& App, TExportOptions& Options);
CLI::App* AddCollectCommand(CLI::App& App, TCollectOptions& Options);

int RunExport(const TExportOptions& Options);
int RunCollect(const TCollectOptions& Options);
