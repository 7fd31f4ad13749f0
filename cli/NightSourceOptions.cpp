#include "cli/NightSourceOptions.h"

#include "astro/TimeZone.h"
#include "cli/StoreOptions.h"
#include "cli/Usage.h"
#include "platform/DateTime.h"

#include <CLI/CLI.hpp>

#include <regex>

namespace {

TGeoPosition positionOf(const TSite& site)
{
    if (const auto position = site.Position())
        return *position;
    throw EUsage("The nights need the site's latitude and longitude: give --lat and --lon, "
                 "or set the site in the window.");
}

} // namespace

bool IsEveningDate(const std::string& Text)
{
    static const std::regex form(R"(\d{4}-\d{2}-\d{2})");
    TUtcTime moment{};
    return std::regex_match(Text, form) && isoTextToTime(Text, moment);
}

void AddNightSourceOptions(CLI::App& Command, TNightSourceOptions& Options,
                           const std::string& MeterHelp)
{
    CLI::Option* db =
        Command.add_option("--db", Options.Db, "From a readings STORE (log --db, collect)")
            ->type_name("STORE");
    AddStoreCaOption(Command, Options.DbCa, db);
    Command.add_option("--meter", Options.Meters, MeterHelp)
        ->type_name("M")
        ->allow_extra_args(false);
    Command.add_option("--skyglow", Options.Skyglow, "From skyglow files, or folders of them")
        ->type_name("PATH")
        ->expected(1, -1);
    Command.add_option("--csv", Options.Csv, "From the window's readings file")->type_name("FILE");
    Command.add_option("--from", Options.From, "Only the nights from this evening, YYYY-MM-DD")
        ->type_name("DATE");
    Command.add_option("--to", Options.To, "Only the nights up to this evening, YYYY-MM-DD")
        ->type_name("DATE");
}

std::vector<TNightSeries> LoadNightSeries(const TNightSourceOptions& Options,
                                          const std::string& Command)
{
    const int sources =
        (Options.Db ? 1 : 0) + (Options.Skyglow.empty() ? 0 : 1) + (Options.Csv ? 1 : 0);
    if (sources != 1)
        throw EUsage(Command + " needs one source: --db, --skyglow or --csv.");
    if (!Options.Meters.empty() && !Options.Db)
        throw EUsage("--meter goes with --db.");
    for (const auto* date : {&Options.From, &Options.To})
        if (*date && !IsEveningDate(**date))
            throw EUsage("--from and --to take an evening's date such as 2026-12-17, not '" +
                         **date + "'.");
    if (Options.From && Options.To && *Options.From > *Options.To)
        throw EUsage("--from must not come after --to.");

    if (Options.Db || Options.Csv) {
        const TSite site = EffectiveSite(Options.Site);
        const TGeoPosition position = positionOf(site);
        const TTimeZone zone = TTimeZone::FromName(site.TimeZone);
        return Options.Db
                   ? NightSeriesFromStore(StoreAddress(*Options.Db, Options.DbCa), Options.Meters,
                                          position, zone, Options.From, Options.To)
                   : NightSeriesFromReadingsFile(*Options.Csv, position, zone);
    }
    std::optional<TGeoPosition> given;
    if (Options.Site.Latitude || Options.Site.Longitude) {
        if (!Options.Site.Latitude || !Options.Site.Longitude)
            throw EUsage("--lat and --lon go together.");
        given = TGeoPosition{ParseLatitude(*Options.Site.Latitude),
                             ParseLongitude(*Options.Site.Longitude),
                             Options.Site.Elevation ? ParseElevation(*Options.Site.Elevation) : 0};
    }
    std::optional<TTimeZone> zone;
    if (Options.Site.TimeZone)
        zone = TTimeZone::Named(*Options.Site.TimeZone);
    return NightSeriesFromSkyglow(Options.Skyglow, given, zone);
}

bool NightWanted(const TNightSourceOptions& Options, const std::string& Night)
{
    return (!Options.From || Night >= *Options.From) && (!Options.To || Night <= *Options.To);
}
