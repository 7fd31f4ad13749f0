/*
 * Sets up the plot subcommand and turns the readings of one meter into one PNG picture.
 * AddPlotCommand binds the command line to a TPlotOptions, which RunPlot works from once it is
 * parsed. RunPlot refuses the combinations the parser lets through, loads the series, narrows them
 * to a single meter, judges the readings and cuts them to the nights asked for. The picture is
 * written last, so an error in the options or the source leaves the output file untouched.
 */
#include "cli/PlotCommand.h"

#include "cli/StoreOptions.h"
#include "cli/Usage.h"
#include "nights/Pictures.h"
#include "platform/DateTime.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace {

using std::chrono::hours;

// Gives noon by the zone's clock on the evening's date, moved on by daysOn days, as UTC. The hours
// are added to the local time before the zone is applied: for 2026-12-17 and 1 that is 36 hours
// after local midnight, noon on the 18th, even when the clocks change in between.
TUtcTime noonOf(const TTimeZone& zone, const std::string& evening, int daysOn)
{
    TUtcTime day{};
    isoTextToTime(evening, day);
    return zone.ToUtc(TLocalTime(day.time_since_epoch()) + hours(12 + 24 * daysOn));
}

std::string meterList(const std::vector<TNightSeries>& all)
{
    std::string list;
    for (const TNightSeries& series : all)
        list += (list.empty() ? "" : ", ") + series.Meter;
    return list;
}

} // namespace

CLI::App* AddPlotCommand(CLI::App& App, TPlotOptions& Options)
{
    // The parser keeps references into Options and fills them while it parses, so Options has to
    // live at least that long.
    CLI::App* command =
        App.add_subcommand("plot", "Draws a meter's nights as a PNG picture: a heatmap of every "
                                   "night, the histogram of its darkness, or one night");
    AddNightSourceOptions(*command, Options.Source,
                          "The meter to draw: of --db its address or serial number, of the "
                          "files its serial number or instrument ID");
    command->add_flag("--heatmap", Options.Heatmap,
                      "Every night side by side, the brightness in colour by local time");
    command->add_flag("--histogram", Options.Histogram,
                      "How often each darkness was measured on clear moonless nights");
    command->add_option("--night", Options.Night, "The night of this evening, YYYY-MM-DD")
        ->type_name("DATE");
    command->add_option("--output", Options.Output, "The PNG file to write")->type_name("FILE");
    // A size outside the range is refused by the parser, before RunPlot runs. The 1200 in the help
    // text is written by hand and has to follow the default in TPlotOptions.
    command
        ->add_option("--width", Options.Width,
                     "Width in pixels (" + std::to_string(PictureSizeMin) + " to " +
                         std::to_string(PictureSizeMax) + ", 1200)")
        ->type_name("PIXELS")
        ->check(CLI::Range(PictureSizeMin, PictureSizeMax));
    command
        ->add_option("--height", Options.Height,
                     "Height in pixels (" + std::to_string(PictureSizeMin) + " to " +
                         std::to_string(PictureSizeMax) + ", 700)")
        ->type_name("PIXELS")
        ->check(CLI::Range(PictureSizeMin, PictureSizeMax));
    command->add_flag("--night-vision", Options.NightVision,
                      "Red on black, for use at the telescope");
    AddSiteOptions(*command, Options.Source.Site);
    command->footer(
        "One picture of one meter: --heatmap, --histogram or --night DATE, written to\n"
        "--output as PNG. The readings come from --db, --skyglow or --csv, with the\n"
        "site as for nights; a source with several meters needs --meter to choose one.\n\n"
        "--heatmap puts every night side by side (the evening's date along, the local\n"
        "time of night upward) and colours each reading taken with the Sun below -12\n"
        "degrees by its brightness: the Moon's hours show as brighter bands, cloudy\n"
        "nights as patches, daylight stays blank. --histogram counts the clear readings\n"
        "of the astronomical night with the Moon below -10 degrees in 0.05 mag steps\n"
        "and marks the most frequent value. --night draws one night from noon to noon\n"
        "as the window's night chart does: brightness, temperature, twilight and Moon,\n"
        "the readings judged cloudy as hollow grey marks.\n\n" +
        std::string(StoreHelp) +
        "Examples:\n"
        "  lumivar-cli plot --db /var/lib/lumivar/readings.db --heatmap --output heatmap.png\n"
        "  lumivar-cli plot --skyglow /srv/sqm --histogram --from 2026-01-01 --output hist.png\n"
        "  lumivar-cli plot --csv readings.csv --night 2026-12-17 --night-vision \\\n"
        "      --output night.png");
    return command;
}

int RunPlot(const TPlotOptions& Options)
{
    // The parser does not exclude these options against each other, so they are counted here: none
    // gives 0, --heatmap with --night gives 2, and both are refused.
    const int pictures =
        (Options.Heatmap ? 1 : 0) + (Options.Histogram ? 1 : 0) + (Options.Night ? 1 : 0);
    if (pictures != 1)
        throw EUsage("plot draws one picture: give one of --heatmap, --histogram and --night.");
    if (!Options.Output)
        throw EUsage("plot needs --output, the PNG file to write.");
    if (Options.Night && !IsEveningDate(*Options.Night))
        throw EUsage("--night takes an evening's date such as 2026-12-17, not '" + *Options.Night +
                     "'.");
    if (Options.Source.Meters.size() > 1)
        throw EUsage("plot draws one meter: give --meter once.");

    TNightSourceOptions source = Options.Source;
    // The store reads the one night only; the other sources are read whole.
    if (Options.Night && !source.From && !source.To)
        source.From = source.To = *Options.Night;
    // --meter picks a store's meter as the store knows it (address or
    // serial number); of the files, by their serial number or instrument ID.
    std::optional<std::string> meter;
    // For files the wanted meter is moved out of the source and compared with series.Meter after
    // loading. For a store it stays in source.Meters and meter stays unset, so the filter below is
    // passed over.
    if (!source.Db && !source.Meters.empty()) {
        meter = source.Meters.front();
        source.Meters.clear();
    }
    std::vector<TNightSeries> all = LoadNightSeries(source, "plot");
    if (meter)
        std::erase_if(all, [&](const TNightSeries& series) { return series.Meter != *meter; });
    if (all.empty())
        throw Exception(meter ? "The source has no readings of meter " + *meter + "."
                              : "The source has no readings.");
    if (all.size() > 1)
        throw EUsage("The source holds the readings of several meters (" + meterList(all) +
                     "): choose one with --meter.");
    // A reference into all, whose Samples are copied for --night but moved away for the other two
    // pictures. After that move they must not be read again; DrawNight is the one that still takes
    // them, and it runs only for --night. Another picture that needs the samples has to take the
    // copying branch too.
    TNightSeries& series = all.front();

    // The night's picture draws the samples' temperature too.
    std::vector<TAnalysedReading> readings =
        Options.Night ? AnalyseReadings(series.Samples, series.Position)
                      : AnalyseReadings(std::move(series.Samples), series.Position);
    // The readings of the nights asked for only, the clouds judged with
    // their neighbours outside them.
    if (source.From || source.To) {
        // The span is half open, from noon on the first evening to noon after the last. With both
        // dates 2026-12-17 it keeps noon on the 17th up to, but not including, noon on the 18th,
        // which belongs to the next night. A missing date leaves that end open.
        const auto from = source.From ? noonOf(series.Zone, *source.From, 0) : TUtcTime::min();
        const auto to = source.To ? noonOf(series.Zone, *source.To, 1) : TUtcTime::max();
        std::erase_if(readings, [&](const TAnalysedReading& reading) {
            return reading.TimeUtc < from || reading.TimeUtc >= to;
        });
    }

    TPictureOptions picture;
    picture.Width = Options.Width;
    picture.Height = Options.Height;
    picture.Palette = Options.NightVision ? TPalette::NightVision : TPalette::Day;
    picture.Title = series.Meter;
    // Exactly one picture was asked for, as counted above, so the last branch means --night and
    // Options.Night can be dereferenced there.
    const TPicture drawn = Options.Heatmap     ? DrawHeatmap(readings, series.Zone, picture)
                           : Options.Histogram ? DrawHistogram(readings, picture)
                                               : DrawNight(readings, series.Samples, *Options.Night,
                                                           series.Position, series.Zone, picture);
    WritePng(drawn, *Options.Output);
    return ExitReading;
}
