#include "cli/NightsCommand.h"

#include "cli/StoreOptions.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "nights/NightSummary.h"
#include "platform/Conversions.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace {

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

std::string nightsTable(const std::vector<TNightSummary>& nights)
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
    AddNightSourceOptions(*command, Options.Source,
                          "--db: only meter M, address or serial number; repeatable");
    command->add_option("--format", Options.Format, "table (the default), csv or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    command->add_flag("--readings", Options.Readings,
                      "Each reading with its sky instead, one JSON object a line");
    AddSiteOptions(*command, Options.Source.Site);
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
        "line of column names.\n\n" +
        std::string(StoreHelp) +
        "Examples:\n"
        "  lumivar-cli nights --db /var/lib/lumivar/readings.db --lat 40.447 --lon -3.726 \\\n"
        "      --tz Europe/Madrid --from 2026-12-01\n"
        "  lumivar-cli nights --skyglow /srv/sqm --format json\n"
        "  lumivar-cli nights --csv readings.csv --readings");
    return command;
}

int RunNights(const TNightsOptions& Options)
{
    std::vector<TNightSeries> all = LoadNightSeries(Options.Source, "nights");
    const auto wanted = [&](const std::string& night) {
        return NightWanted(Options.Source, night);
    };
    std::vector<TNightSummary> nights;
    std::string lines;
    for (TNightSeries& series : all) {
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
        WriteStandardOutput(nights.empty() ? "No night has readings.\n" : nightsTable(nights));
    }
    return ExitReading;
}
