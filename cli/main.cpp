// lumivar-cli: the meter from the command line, and the unattended logger.
#include "astro/Site.h"
#include "cli/Commands.h"
#include "cli/Network.h"
#include "cli/NightsCommand.h"
#include "cli/PlotCommand.h"
#include "cli/ServeCommand.h"
#include "cli/ShareCommand.h"
#include "cli/SiteOptions.h"
#include "cli/StampCommand.h"
#include "cli/Usage.h"
#include "lumivar/Version.h"
#include "platform/AppendFile.h"
#include "platform/Process.h"
#include "reading/Schedule.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

namespace {

const char* const meterForms =
    "METER is where the meter is: HOST[:PORT] for an SQM-LE (port 10001 when left\n"
    "out; an IPv6 address in brackets, [fe80::1]:10001), or the serial port of an\n"
    "SQM-LU or SQM-LR: a device path such as /dev/ttyUSB0, or COM1, COM2, ...";

const char* const siteText =
    "The site is the [Site] section of the window's settings file; each site option\n"
    "given takes the place of its value there. With the site's latitude and\n"
    "longitude, each JSON object also holds sun_altitude and moon_altitude\n"
    "(degrees of the centre, seen from the site, without refraction),\n"
    "moon_illumination (percent, 0 to 100) and twilight (day, civil, nautical,\n"
    "astronomical or night).";

void addMeterOptions(CLI::App& command, TMeterOptions& options)
{
    command.add_flag("--settings", options.Settings,
                     "The meter the window is set to, in place of METER");
    command
        .add_option("--baud", options.Baud,
                    "Line speed of a serial meter in bits per second (115200)")
        ->type_name("N");
    command
        .add_option("--timeout", options.Timeout, "Time-out of an SQM-LE in seconds, 1 to 30 (8)")
        ->type_name("SECONDS");
}

std::string usageOf(const CLI::App& command)
{
    std::string name = command.get_name();
    for (const CLI::App* parent = command.get_parent(); parent != nullptr;
         parent = parent->get_parent())
        name = parent->get_name() + " " + name;
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command.get_formatter());
    std::string usage = formatter ? formatter->make_usage(&command, name) : "";
    return usage + "Run '" + name + " --help' for more, with examples.\n";
}

// The command the arguments went to, for its usage.
const CLI::App& commandOf(const CLI::App& app)
{
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->parsed())
            return *command;
    return app;
}

int usageError(const CLI::App& command, const std::string& message)
{
    writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + message + "\n" + usageOf(command));
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    ignoreBrokenPipes();

    CLI::App app("Reads a Sky Quality Meter: one reading, a log of readings, or the meters\n"
                 "that can be found.",
                 "lumivar-cli");
    app.set_version_flag("--version", "lumivar-cli " + std::string(LumivarVersion));
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  lumivar-cli read 192.168.1.50\n"
               "  lumivar-cli log /dev/ttyUSB0 --every 5m --csv readings.csv\n"
               "  lumivar-cli find\n"
               "Run 'lumivar-cli COMMAND --help' for the options of a command.");

    TReadOptions readOptions;
    CLI::App* read = app.add_subcommand("read", "Takes one reading and prints it");
    std::optional<std::string> readMeter;
    read->add_option("METER", readMeter, "Where the meter is (see below)")->type_name("");
    addMeterOptions(*read, readOptions.Meter);
    read->add_flag("--json", readOptions.Json, "Print one JSON object (below)");
    AddSiteOptions(*read, readOptions.Site);
    read->footer(std::string(meterForms) +
                 "\n\n"
                 "Without --json the reading is one line: local date and time, brightness,\n"
                 "NELM, temperature, serial number. With --json it is one object with the keys\n"
                 "time_utc, time_local, brightness, temperature, nelm, frequency_hz, counts,\n"
                 "period_s, protocol, model, feature, serial and meter.\n\n" +
                 siteText +
                 "\n\n"
                 "Exit status: 0 for a reading; 1 when the meter fails, with its message on\n"
                 "standard error; 2 for arguments that make no command.\n\n"
                 "Examples:\n"
                 "  lumivar-cli read 192.168.1.50\n"
                 "  lumivar-cli read sqm-le.local:10001 --timeout 15 --json\n"
                 "  lumivar-cli read /dev/ttyUSB0\n"
                 "  lumivar-cli read --settings\n"
                 "  lumivar-cli read 192.168.1.50 --json --lat 40.447 --lon -3.726");

    TLogOptions logOptions;
    CLI::App* log =
        app.add_subcommand("log", "Reads meters on the clock's ticks and logs the readings");
    log->add_option("METER", logOptions.Meters.Meters, "Where the meters are (see below)")
        ->type_name("");
    addMeterOptions(*log, logOptions.Meters);
    log->add_option("--every", logOptions.Every, "How often: 30s, 5m, 1h, ... (at least 1s)")
        ->type_name("DURATION")
        ->required();
    log->add_option("--meters", logOptions.Meters.MeterFiles,
                    "Also the meters FILE lists, an address a line (below)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    log->add_option("--count", logOptions.Count, "End after N ticks")->type_name("N");
    log->add_option("--csv", logOptions.Csv, "Append to FILE in the window's readings format")
        ->type_name("FILE");
    log->add_option("--jsonl", logOptions.Jsonl,
                    "Append to FILE a JSON object a line; - for standard output")
        ->type_name("FILE|-");
    log->add_option("--skyglow", logOptions.Skyglow,
                    "Also write each meter's readings to FOLDER as skyglow\n"
                    "data files, a file a night (below)")
        ->type_name("FOLDER");
    log->add_flag("--moon-columns", logOptions.MoonColumns,
                  "Add the Moon's phase angle, altitude and illuminated\n"
                  "percent to the skyglow lines (needs the site's position)");
    AddSiteOptions(*log, logOptions.Site);
    log->footer(std::string(meterForms) +
                "\n\n"
                "Readings fall on the clock's round times: every 5m at :00, :05, ... Each\n"
                "meter is read on its own, so a silent meter never delays another. A failed\n"
                "reading writes one line to standard error (UTC time, meter, message) and the\n"
                "next tick tries again; a tick that finds the meter's earlier reading still\n"
                "running is skipped. Each line goes to its file in one write as soon as its\n"
                "reading is taken; the JSON lines hold the object of read --json. Without\n"
                "--csv, --jsonl or --skyglow each reading is printed as a line. Without\n"
                "--count the run goes on until SIGINT (Ctrl-C) or SIGTERM, which end it after\n"
                "the writes in progress, with status 0.\n\n"
                "With --skyglow, each night from local noon to local noon in the site's time\n"
                "zone goes into a file of its own in FOLDER (made when missing), named after\n"
                "the evening's date and the instrument ID: 20261217_120000_SQM-LE-3911.dat.\n"
                "Its header is filled from the site and the meter, whose calibration is asked\n"
                "for once a run; a meter that does not give it leaves that line empty.\n\n"
                "Each night is summed up once it has ended at the site (the Sun back above\n"
                "-12 degrees in the morning), as lumivar-cli nights does, when the site's\n"
                "position is known and --db or --skyglow is given: from the night's readings\n"
                "in the store, or else in the meter's skyglow files, so a logger restarted\n"
                "during the night still sums the whole night up. A logger started after a\n"
                "night's end sums that last night up (not older ones). With --db the summary\n"
                "goes into the store's table \"nights\"; with --skyglow and no --db it goes\n"
                "beside the night's file as a JSON file of the same name,\n"
                "20261217_120000_SQM-LE-3911.json; with --mqtt it is published retained to\n"
                "<prefix>/<serial>/night, with Home Assistant sensors of last night's\n"
                "darkest value, clear share (%) and clear moonless median.\n\n" +
                siteText +
                "\n\n"
                "Examples:\n"
                "  lumivar-cli log 192.168.1.50 --every 5m --csv readings.csv\n"
                "  lumivar-cli log 192.168.1.50 /dev/ttyUSB0 --every 1m --jsonl -\n"
                "  lumivar-cli log --settings --every 15m --count 4 --jsonl night.jsonl\n"
                "  lumivar-cli log 192.168.1.50 --every 5m --skyglow /srv/sqm --lat 40.447 \\\n"
                "      --lon -3.726 --elevation 650 --tz Europe/Madrid --instrument-id Casa");

    AddStationOptions(*log, logOptions.Station);
    log->add_option("--http", logOptions.Http,
                    "Also serve the JSON API and metrics of lumivar-cli serve,\n"
                    "with each meter's last reading and health; a bare port\n"
                    "listens on 127.0.0.1 only, 0.0.0.0:PORT on every interface")
        ->type_name("[ADDR:]PORT");
    AddAlpacaOptions(*log, logOptions.Alpaca);
    AddLogShareOptions(*log, logOptions.Share);

    TExportOptions exportOptions;
    CLI::App* exportCommand = AddExportCommand(app, exportOptions);
    TCollectOptions collectOptions;
    CLI::App* collect = AddCollectCommand(app, collectOptions);

    TNightsOptions nightsOptions;
    CLI::App* nights = AddNightsCommand(app, nightsOptions);
    TPlotOptions plotOptions;
    CLI::App* plot = AddPlotCommand(app, plotOptions);

    TShareOptions shareOptions;
    CLI::App* share = AddShareCommand(app, shareOptions);

    TStampOptions stampOptions;
    CLI::App* stamp = AddStampCommand(app, stampOptions);

    TServeOptions serveOptions;
    CLI::App* serve = AddServeCommand(app, serveOptions);

    TFindOptions findOptions;
    CLI::App* find = app.add_subcommand("find", "Lists the meters that can be found");
    find->add_option("--wait", findOptions.Wait, "Seconds to wait for answers, 0 to 60 (2)")
        ->type_name("SECONDS");
    find->add_option("--broadcast", findOptions.Broadcast, "Where the query goes (255.255.255.255)")
        ->type_name("ADDRESS");
    find->add_option("--discovery-port", findOptions.DiscoveryPort,
                     "UDP port of the discovery query (30718)")
        ->type_name("N");
    find->add_flag("--json", findOptions.Json, "Print a JSON list (below)");
    // Where the kernel's device tree is; only tests point it elsewhere.
    find->add_option("--sysfs-root", findOptions.SysfsRoot)->group("");
    find->footer("Lists the SQM-LE meters that answer the discovery query on the local\n"
                 "network (hardware and IP address) and the SQM-LU meters plugged in now\n"
                 "(serial port and the USB converter's serial number). With --json, a list of\n"
                 "{\"kind\": \"ethernet\", \"mac\": ..., \"address\": ...} and\n"
                 "{\"kind\": \"serial\", \"port\": ..., \"serial\": ...}.\n\n"
                 "Examples:\n"
                 "  lumivar-cli find\n"
                 "  lumivar-cli find --wait 5 --json");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        return usageError(commandOf(app), error.what());
    }

    const CLI::App& command = commandOf(app);
    try {
        if (read->parsed()) {
            if (readMeter)
                readOptions.Meter.Meters.push_back(*readMeter);
            return RunRead(readOptions);
        }
        if (log->parsed())
            return RunLog(logOptions);
        if (exportCommand->parsed())
            return RunExport(exportOptions);
        if (collect->parsed())
            return RunCollect(collectOptions);
        if (nights->parsed())
            return RunNights(nightsOptions);
        if (plot->parsed())
            return RunPlot(plotOptions);
        if (share->parsed())
            return RunShare(shareOptions);
        if (stamp->parsed())
            return RunStamp(stampOptions);
        if (serve->parsed())
            return RunServe(serveOptions);
        return RunFind(findOptions);
    } catch (const EUsage& error) {
        return usageError(command, error.Message());
    } catch (const EMeterAddress& error) {
        return usageError(command, error.Message());
    } catch (const EDuration& error) {
        return usageError(command, error.Message());
    } catch (const ESite& error) {
        return usageError(command, error.Message());
    } catch (const std::exception& error) {
        writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + std::string(error.what()) + "\n");
        return ExitMeterFailed;
    }
}
