#include "cli/NightsCommand.h"

#include "astro/TimeZone.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "nights/NightSummary.h"
#include "nights/SkyglowSource.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <map>
#include <regex>

namespace {

using std::chrono::hours;

// One meter's readings and where they were taken.
struct TSeries {
    std::string Meter;
    TGeoPosition Position;
    TTimeZone Zone = TTimeZone::System();
    std::vector<TNightSample> Samples;
};

bool isEveningDate(const std::string& text)
{
    static const std::regex form(R"(\d{4}-\d{2}-\d{2})");
    TUtcTime moment{};
    return std::regex_match(text, form) && isoTextToTime(text, moment);
}

TGeoPosition positionOf(const TSite& site)
{
    if (const auto position = site.Position())
        return *position;
    throw EUsage("The nights need the site's latitude and longitude: give --lat and --lon, "
                 "or set the site in the window.");
}

std::vector<TSeries> fromStore(const TNightsOptions& options)
{
    const TSite site = EffectiveSite(options.Site);
    const TGeoPosition position = positionOf(site);
    const TTimeZone zone = TTimeZone::FromName(site.TimeZone);
    const auto store = OpenReadingStore(*options.Db, TStoreAccess::Read);
    TStoreQuery query;
    query.Meters = options.Meters;
    // The nights run from noon to noon; two hours more either side for the
    // clouds' window.
    const auto localDay = [](const std::string& date) {
        TUtcTime day{};
        isoTextToTime(date, day);
        return TLocalTime(day.time_since_epoch());
    };
    if (options.From)
        query.From = zone.ToUtc(localDay(*options.From) + hours(12)) - hours(2);
    if (options.To)
        query.To = zone.ToUtc(localDay(*options.To) + hours(36)) + hours(2);
    std::map<std::string, TSeries> bySerial;
    store->ForEach(query, [&](const TReading& reading) {
        TSeries& series = bySerial[reading.Serial];
        if (series.Meter.empty()) {
            series.Meter = reading.Serial;
            series.Position = position;
            series.Zone = zone;
        }
        series.Samples.push_back({reading.TimeUtc, reading.Brightness});
    });
    std::vector<TSeries> all;
    for (auto& [serial, series] : bySerial)
        all.push_back(std::move(series));
    return all;
}

std::vector<TSeries> fromReadingsFile(const TNightsOptions& options)
{
    const TSite site = EffectiveSite(options.Site);
    const TGeoPosition position = positionOf(site);
    // The readings file holds the computer's local time.
    const TTimeZone local = TTimeZone::System();
    std::map<std::string, TSeries> bySerial;
    ReadReadingsFile(*options.Csv, [&](const TStoredReading& stored) {
        TSeries& series = bySerial[std::string(stored.Serial)];
        if (series.Meter.empty()) {
            series.Meter = std::string(stored.Serial);
            series.Position = position;
            series.Zone = TTimeZone::FromName(site.TimeZone);
        }
        const auto sinceEpoch = std::chrono::milliseconds(
            std::llround((stored.Timestamp - 25569.0) * 86400000.0)); // 1899-12-30 to 1970-01-01
        series.Samples.push_back({local.ToUtc(TLocalTime(sinceEpoch)), stored.Brightness});
    });
    std::vector<TSeries> all;
    for (auto& [serial, series] : bySerial)
        all.push_back(std::move(series));
    return all;
}

std::vector<TSeries> fromSkyglowFiles(const TNightsOptions& options)
{
    std::optional<TGeoPosition> given;
    if (options.Site.Latitude || options.Site.Longitude) {
        if (!options.Site.Latitude || !options.Site.Longitude)
            throw EUsage("--lat and --lon go together.");
        given = TGeoPosition{ParseLatitude(*options.Site.Latitude),
                             ParseLongitude(*options.Site.Longitude),
                             options.Site.Elevation ? ParseElevation(*options.Site.Elevation) : 0};
    }
    std::map<std::string, TSeries> byInstrument;
    for (const std::string& path : SkyglowFilesIn(options.Skyglow)) {
        TSkyglowSeries file = ReadSkyglowSeries(path);
        std::optional<TGeoPosition> position = given ? given : file.Position;
        if (!position) {
            if (file.PositionProblem)
                throw ESkyglowSource(path + " line " + std::to_string(file.PositionProblem->Line) +
                                     ": " + file.PositionProblem->Text +
                                     "; give the site with --lat and --lon.");
            throw ESkyglowSource(
                path + " has no \"# Position\" line: give the site with --lat and --lon.");
        }
        TTimeZone zone = TTimeZone::System();
        if (options.Site.TimeZone) {
            zone = TTimeZone::Named(*options.Site.TimeZone);
        } else if (!file.TimeZone.empty()) {
            try {
                zone = TTimeZone::Named(file.TimeZone);
            } catch (const ESite&) {
                throw ESkyglowSource(path + " line " + std::to_string(file.TimeZoneLine) +
                                     ": the time zone \"" + file.TimeZone +
                                     "\" is not in the zone database; give it with --tz.");
            }
        }
        const std::string meter = file.InstrumentId.empty()
                                      ? std::filesystem::path(path).stem().string()
                                      : file.InstrumentId;
        TSeries& series = byInstrument[meter];
        if (series.Meter.empty()) {
            series.Meter = meter;
            series.Position = *position;
            series.Zone = zone;
        }
        series.Samples.insert(series.Samples.end(), file.Samples.begin(), file.Samples.end());
    }
    std::vector<TSeries> all;
    for (auto& [meter, series] : byInstrument)
        all.push_back(std::move(series));
    return all;
}

std::string fixedOrDash(const std::optional<double>& value, int decimals)
{
    return value ? formatFixed(*value, decimals) : "-";
}

std::string padded(std::string text, std::size_t width, bool right)
{
    if (text.size() >= width)
        return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

std::string table(const std::vector<TNightSummary>& nights)
{
    const std::vector<std::string> heads = {"Night",          "Meter",   "Readings",
                                            "Astro",          "Darkest", "Median",
                                            "Clear moonless", "Clear",   "Moon"};
    std::vector<std::vector<std::string>> rows;
    for (const TNightSummary& night : nights)
        rows.push_back(
            {night.Night, night.Meter, std::to_string(night.Readings),
             std::to_string(night.AstronomicalReadings), fixedOrDash(night.Darkest, 2),
             fixedOrDash(night.MedianAstronomical, 2), fixedOrDash(night.MedianClearMoonless, 2),
             night.ClearFraction ? formatFixed(*night.ClearFraction * 100, 0) + " %" : "-",
             formatFixed(night.MoonIllumination, 0) + " %"});
    std::vector<std::size_t> widths;
    for (const std::string& head : heads)
        widths.push_back(head.size());
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i)
            text += (i ? "  " : "") + padded(cells[i], widths[i], i >= 2);
        text += '\n';
    };
    line(heads);
    for (const auto& row : rows)
        line(row);
    return text;
}

std::string csvValue(const nlohmann::ordered_json& value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string csv(const std::vector<TNightSummary>& nights)
{
    std::string text;
    bool first = true;
    for (const TNightSummary& night : nights) {
        const nlohmann::ordered_json json = NightSummaryJson(night);
        if (first) {
            std::string head;
            for (const auto& item : json.items())
                head += (head.empty() ? "" : ",") + item.key();
            text += head + "\r\n";
            first = false;
        }
        std::string row;
        bool firstCell = true;
        for (const auto& item : json.items()) {
            row += (firstCell ? "" : ",") + csvValue(item.value());
            firstCell = false;
        }
        text += row + "\r\n";
    }
    return text;
}

} // namespace

CLI::App* AddNightsCommand(CLI::App& App, TNightsOptions& Options)
{
    CLI::App* command = App.add_subcommand(
        "nights", "Tells each night's darkness, clouds and Moon from readings already taken");
    command->add_option("--db", Options.Db, "From a readings store (log --db, collect)")
        ->type_name("FILE");
    command
        ->add_option("--meter", Options.Meters,
                     "--db: only meter M, address or serial number; repeatable")
        ->type_name("M")
        ->allow_extra_args(false);
    command->add_option("--skyglow", Options.Skyglow, "From skyglow files, or folders of them")
        ->type_name("PATH")
        ->expected(1, -1);
    command->add_option("--csv", Options.Csv, "From the window's readings file")->type_name("FILE");
    command->add_option("--from", Options.From, "Only the nights from this evening, YYYY-MM-DD")
        ->type_name("DATE");
    command->add_option("--to", Options.To, "Only the nights up to this evening, YYYY-MM-DD")
        ->type_name("DATE");
    command->add_option("--format", Options.Format, "table (the default), csv or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    command->add_flag("--readings", Options.Readings,
                      "Each reading with its sky instead, one JSON object a line");
    AddSiteOptions(*command, Options.Site);
    command->footer(
        "A night runs from noon to noon at the site, in the site's time zone, and is\n"
        "named by the evening's date. Its astronomical night is where the Sun is below\n"
        "-18 degrees; the Moon counts as away below -10. Each reading is judged clear\n"
        "or cloudy from how smoothly the brightness runs within 45 (or 20) minutes (a\n"
        "curve of the second order fitted to those readings; clear when what is left\n"
        "over is at most 0.009 mag\xc2\xb2 at one reading every 5 minutes, in one of the\n"
        "windows that hold it); only the astronomical night's readings are judged, and\n"
        "not those with too few neighbours.\n\n"
        "For each night: its readings and those of the astronomical night, when that\n"
        "begins and ends (UTC), the darkest value (the median of the darkest 2 %),\n"
        "the median of the astronomical night and of its clear readings with the Moon\n"
        "away, the share judged clear, and the Moon's illuminated percent at midnight.\n"
        "--format json gives them as a list of objects; --readings gives each reading\n"
        "with time_utc, brightness, sun_altitude, moon_altitude, moon_illumination,\n"
        "twilight, galactic_latitude (of the zenith), cloud_measure and clear.\n\n"
        "The site comes from the site options or the window's settings; skyglow files\n"
        "give their own (the \"# Position\" and \"# Local timezone\" lines), which the\n"
        "options override. Skyglow files of other programs are read by their header's\n"
        "line of column names.\n\n"
        "Examples:\n"
        "  lumivar-cli nights --db /var/lib/lumivar/readings.db --lat 40.447 --lon -3.726 \\\n"
        "      --tz Europe/Madrid --from 2026-12-01\n"
        "  lumivar-cli nights --skyglow /srv/sqm --format json\n"
        "  lumivar-cli nights --csv readings.csv --readings");
    return command;
}

int RunNights(const TNightsOptions& Options)
{
    const int sources =
        (Options.Db ? 1 : 0) + (Options.Skyglow.empty() ? 0 : 1) + (Options.Csv ? 1 : 0);
    if (sources != 1)
        throw EUsage("nights needs one source: --db, --skyglow or --csv.");
    if (!Options.Meters.empty() && !Options.Db)
        throw EUsage("--meter goes with --db.");
    for (const auto* date : {&Options.From, &Options.To})
        if (*date && !isEveningDate(**date))
            throw EUsage("--from and --to take an evening's date such as 2026-12-17, not '" +
                         **date + "'.");
    if (Options.From && Options.To && *Options.From > *Options.To)
        throw EUsage("--from must not come after --to.");

    std::vector<TSeries> all;
    try {
        all = Options.Db    ? fromStore(Options)
              : Options.Csv ? fromReadingsFile(Options)
                            : fromSkyglowFiles(Options);
    } catch (const ESkyglowSource& error) {
        throw Exception(error.Message());
    }

    const auto wanted = [&](const std::string& night) {
        return (!Options.From || night >= *Options.From) && (!Options.To || night <= *Options.To);
    };
    std::vector<TNightSummary> nights;
    std::string lines;
    for (TSeries& series : all) {
        const std::vector<TAnalysedReading> readings =
            AnalyseReadings(std::move(series.Samples), series.Position);
        if (Options.Readings) {
            for (const TAnalysedReading& reading : readings)
                if (wanted(NightOf(reading.TimeUtc, series.Zone)))
                    lines += AnalysedReadingJson(reading).dump() + "\n";
            WriteStandardOutput(lines);
            lines.clear();
            continue;
        }
        for (TNightSummary& night :
             SummariseNights(readings, series.Position, series.Zone, series.Meter))
            if (wanted(night.Night))
                nights.push_back(std::move(night));
    }
    if (Options.Readings)
        return ExitReading;
    std::stable_sort(
        nights.begin(), nights.end(),
        [](const TNightSummary& a, const TNightSummary& b) { return a.Night < b.Night; });
    if (Options.Format == "json") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TNightSummary& night : nights)
            list.push_back(NightSummaryJson(night));
        WriteStandardOutput(list.dump(2) + "\n");
    } else if (Options.Format == "csv") {
        WriteStandardOutput(csv(nights));
    } else {
        WriteStandardOutput(nights.empty() ? "No night has readings.\n" : table(nights));
    }
    return ExitReading;
}
