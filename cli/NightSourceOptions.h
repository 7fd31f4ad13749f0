#pragma once

#include "cli/SiteOptions.h"
#include "nights/NightSources.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// Where the commands about nights (nights, plot) take their readings from:
// --db with --meter, --skyglow or --csv, the nights --from and --to, and the
// site options.
struct TNightSourceOptions {
    std::optional<std::string> Db;
    std::optional<std::string> DbCa;
    std::vector<std::string> Meters;  // of the store: addresses or serial numbers
    std::vector<std::string> Skyglow; // files or folders
    std::optional<std::string> Csv;
    std::optional<std::string> From; // evening dates
    std::optional<std::string> To;
    TSiteOptions Site;
};

// Adds --db, --db-ca, --meter (described by MeterHelp), --skyglow, --csv,
// --from and --to; the site's options are added by AddSiteOptions, after the
// command's own. The command's help says what a store may be (StoreHelp).
void AddNightSourceOptions(CLI::App& Command, TNightSourceOptions& Options,
                           const std::string& MeterHelp);

// One series a meter from the source the options name. Throws EUsage naming
// Command for options that do not go together.
std::vector<TNightSeries> LoadNightSeries(const TNightSourceOptions& Options,
                                          const std::string& Command);

// Whether a night's name (the evening's date) lies within --from and --to.
bool NightWanted(const TNightSourceOptions& Options, const std::string& Night);

// An evening's date, YYYY-MM-DD, that is a real date.
bool IsEveningDate(const std::string& Text);
