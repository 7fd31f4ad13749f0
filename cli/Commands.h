#pragma once

#include "cli/AlpacaServer.h"
#include "cli/SiteOptions.h"
#include "cli/Station.h"
#include "reading/MeterSetup.h"

#include <optional>
#include <string>
#include <vector>

// The commands of lumivar-cli, each given its arguments as CLI11 took them.
// They throw EUsage (and the core's EMeterAddress or EDuration) for
// arguments that make no command, and return the exit status otherwise.

// Where the meters are and how they are reached, common to read and log.
struct TMeterOptions {
    std::vector<std::string> Meters;     // address texts
    std::vector<std::string> MeterFiles; // lists of addresses (--meters)
    bool Settings = false;               // also the meter of the window's settings
    std::optional<std::string> Baud;
    std::optional<std::string> Timeout; // seconds
};

struct TReadOptions {
    TMeterOptions Meter;
    TSiteOptions Site;
    bool Json = false;
};

// log --share (cli/ShareCommand.h): the logger shares the one meter it
// reads. The meter has one user, the share: the logger's readings are the
// share's owner exchanges (TShareOwnedMeter), ahead of the clients', and
// answer them within --max-age.
struct TLogShareOptions {
    std::optional<std::string> Listen; // --share [ADDR:]PORT
    std::string MaxAge = "10";
    bool Discoverable = false;
    std::string DiscoveryPort = "30718";
};

struct TLogOptions {
    TMeterOptions Meters;
    std::string Every;
    std::optional<std::string> Count;
    std::optional<std::string> Csv;
    std::optional<std::string> Jsonl; // "-": standard output
    TStationOptions Station;          // --db, --mqtt and the like
    TSiteOptions Site;
    std::optional<std::string> Skyglow; // the folder of the skyglow files
    bool MoonColumns = false;
    std::optional<std::string> Http; // --http [ADDR:]PORT (cli/ServeCommand.h)
    TAlpacaCliOptions Alpaca;        // --alpaca [ADDR:]PORT (cli/AlpacaServer.h)
    TLogShareOptions Share;
};

struct TFindOptions {
    std::string Wait = "2";
    std::string Broadcast = "255.255.255.255";
    std::string DiscoveryPort = "30718";
    bool Json = false;
    std::string SysfsRoot = "/sys";
};

// Every meter the options name, in order: the addresses, those of the lists,
// the settings' meter last.
std::vector<TMeterSetup> ResolveMeters(const TMeterOptions& Options);

int RunRead(const TReadOptions& Options);
int RunLog(const TLogOptions& Options);
int RunFind(const TFindOptions& Options);
