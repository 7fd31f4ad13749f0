/*
 * Runs the export command: readings chosen by meter and time go from a store to CSV, JSON lines or
 * nightly skyglow files. CSV and JSON lines pass once through a buffered writer. Skyglow goes
 * through the store twice, first to learn every path and refuse those that exist, then to append.
 * Both ways share one query, so they choose readings by the same rules, and neither is meant to
 * write over a file.
 */
#include "cli/Network.h"

#include "cli/StoreOptions.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "output/JsonLines.h"
#include "output/ReadingStore.h"
#include "output/ReadingsCsv.h"
#include "output/SkyglowFile.h"
#include "platform/AppendFile.h"
#include "platform/DateTime.h"
#include "reading/MeterAddress.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Takes the option's name so that one function serves --from and --to, with the error naming the
// one at fault.
TUtcTime timeArgument(const char* option, const std::string& text)
{
    TUtcTime moment{};
    if (!isoTextToTime(text, moment))
        throw EUsage(std::string(option) +
                     " needs a time such as 2026-12-17T21:00Z, "
                     "2026-12-17T22:00+01:00 or a date, 2026-12-17; not '" +
                     text + "'.");
    return moment;
}

// Text written out in large blocks to standard output or a new file; each
// failure is thrown, naming where it went.
class TTextOut {
public:
    explicit TTextOut(const std::optional<std::string>& fileName)
        : FName(fileName ? *fileName : "standard output")
    {
        if (!fileName)
            return;
        // O_EXCL makes the test for an existing file and its creation one step, so a file that
        // another program makes in between is not overwritten either.
        FFd = ::open(fileName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (FFd < 0 && errno == EEXIST)
            throw Exception(*fileName + " exists already: export does not overwrite files.");
        if (FFd < 0)
            throw Exception("Could not create " + *fileName + ": " + systemMessage(errno) + ".");
    }
    // Closes but does not write what is pending, since a destructor is no place to throw a failed
    // write: the user of the class has to call flush at the end. Standard output is left open for
    // the rest of the program.
    ~TTextOut()
    {
        if (FFd != STDOUT_FILENO)
            ::close(FFd);
    }
    // A copy would close the same descriptor a second time.
    TTextOut(const TTextOut&) = delete;
    TTextOut& operator=(const TTextOut&) = delete;

    // A text is never split between blocks: 65500 bytes pending and 100 more make one block of
    // 65600, written at once.
    void write(std::string_view text)
    {
        FPending += text;
        if (FPending.size() >= 1 << 16)
            flush();
    }
    // The pending text is dropped only after it was written; with nothing pending, no write is
    // made.
    void flush()
    {
        std::error_code error;
        if (!FPending.empty() && !writeToDescriptor(FFd, FPending, &error))
            throw Exception("Could not write to " + FName + ": " + error.message() + ".");
        FPending.clear();
    }

private:
    static std::string systemMessage(int code)
    {
        return std::error_code(code, std::system_category()).message();
    }

    std::string FName;
    int FFd = STDOUT_FILENO;
    std::string FPending;
};

// The readings of the export, meter by meter, each meter's in time order;
// a reading once however many --meter options name its meter.
void eachReading(const TReadingStore& store, const TExportOptions& options,
                 const std::function<void(const TReading&)>& each)
{
    TStoreQuery query;
    query.Meters = options.Meters;
    if (options.From)
        query.From = timeArgument("--from", *options.From);
    if (options.To)
        query.To = timeArgument("--to", *options.To);
    // From is included and To is not, so equal times would choose nothing and are refused like
    // reversed ones. With one of them missing, that side is open.
    if (query.From && query.To && *query.From >= *query.To)
        throw EUsage("--from must come before --to.");
    store.ForEach(query, each);
}

// What the skyglow files say the meter is: the serial meters look alike on
// the line, and the USB one is by far the most common.
std::string deviceTypeOf(const std::string& meter)
{
    try {
        // The text comes from the store and need not parse as an address; such a meter gets the
        // network type instead of ending the export.
        return ParseMeterAddress(meter).Kind == TMeterAddress::TKind::Serial ? "SQM-LU" : "SQM-LE";
    } catch (const EMeterAddress&) {
        return "SQM-LE";
    }
}

int exportSkyglow(const TReadingStore& store, const TExportOptions& options)
{
    if (!options.Output)
        throw EUsage("--format skyglow needs --output FOLDER: a file a night goes there.");
    const TSite site = EffectiveSite(options.Site);

    // One writer a meter: the device type and the calibration line are the
    // meter's own.
    using TMeterKey = std::pair<std::string, std::string>; // meter, serial
    // Keyed by address and serial number, so another meter later used at the same address gets a
    // writer of its own. The value is an index, since the vector may move its writers as it grows.
    std::map<TMeterKey, std::size_t> meters;
    std::set<std::string> paths;
    std::vector<TSkyglowFile> writers;
    // The reference is good only until the next writer is added, so callers use it at once and do
    // not keep it.
    auto writerFor = [&](const TReading& reading) -> TSkyglowFile& {
        // The index offered is that of the writer about to be added; for a known meter emplace
        // changes nothing and gives the old one. The first meter gets 0, the second 1.
        const auto [found, added] =
            meters.emplace(TMeterKey{reading.Meter, reading.Serial}, writers.size());
        if (added) {
            try {
                writers.emplace_back(site,
                                     TSkyglowOptions{*options.Output, deviceTypeOf(reading.Meter),
                                                     options.MoonColumns});
            } catch (const ESite& error) {
                throw EUsage(error.Message());
            }
        }
        return writers[found->second];
    };

    // First the files the export makes: none of them may be there already,
    // and with several meters each meter's files need a name of their own.
    eachReading(store, options, [&](const TReading& reading) {
        // Called first for its effect: the reading's meter has to be counted before the test
        // below, which so fires at the first reading of a second meter.
        writerFor(reading);
        if (meters.size() > 1 && !site.InstrumentId.empty())
            throw EUsage("The readings are of several meters, but the site's instrument ID "
                         "names one: export each meter on its own with --meter.");
        // A night's many readings share one path, and the set keeps it once. It also sorts the
        // paths for the list printed at the end.
        paths.insert(writerFor(reading).PathFor(reading));
    });
    for (const std::string& path : paths) {
        std::error_code error;
        // All paths are tested before the first Append, so one file already there stops the export
        // with none of the nights half written.
        if (fs::exists(path, error))
            throw Exception(path + " exists already: export does not overwrite files.");
    }

    eachReading(store, options, [&](const TReading& reading) {
        try {
            // The writers of the first pass are used again, found by the same key.
            writerFor(reading).Append(reading);
        } catch (const ESkyglowFile& failure) {
            throw Exception(failure.Message());
        }
    });
    std::string list;
    for (const std::string& path : paths)
        list += path + "\n";
    // Printed after the last Append, so a listed path is one whose readings all went in. With no
    // readings chosen, the list is empty.
    WriteStandardOutput(list);
    return ExitReading;
}

} // namespace

CLI::App* AddExportCommand(CLI::App& App, TExportOptions& Options)
{
    CLI::App* command =
        App.add_subcommand("export", "Writes readings of a readings store in a file format");
    CLI::Option* db =
        command->add_option("--db", Options.Db, "The readings STORE (log --db, collect; below)")
            ->type_name("STORE")
            ->required();
    AddStoreCaOption(*command, Options.DbCa, db);
    command
        ->add_option("--meter", Options.Meters,
                     "Only meter M: address or serial number; repeatable")
        ->type_name("M")
        ->allow_extra_args(false);
    command->add_option("--from", Options.From, "Only readings at or after T (below)")
        ->type_name("T");
    command->add_option("--to", Options.To, "Only readings before T")->type_name("T");
    // RunExport relies on this check: it treats whatever is neither skyglow nor csv as jsonl, so a
    // new format needs a branch there too.
    command->add_option("--format", Options.Format, "csv, skyglow or jsonl (below)")
        ->type_name("FORMAT")
        ->required()
        ->check(CLI::IsMember({"csv", "skyglow", "jsonl"}));
    command
        ->add_option("--output", Options.Output,
                     "A new file for csv, jsonl (else standard output); a folder for skyglow")
        ->type_name("PATH");
    command->add_flag("--moon-columns", Options.MoonColumns, "skyglow: add the three Moon columns");
    AddSiteOptions(*command, Options.Site);
    command->footer(
        "csv has the columns of the window's readings file, the local date and time\n"
        "written 2026-12-17 22:05:07 whatever the locale, and the UTC time in ISO 8601\n"
        "as a last column, UTC; texts are quoted as RFC 4180 says. jsonl is a JSON\n"
        "object a line, that of read --json.\n"
        "skyglow is the community skyglow data format, a file a night (local noon to\n"
        "noon) named YYYYMMDD_120000_<instrument ID>.dat, with the site of the [Site]\n"
        "section of the window's settings file, each site option in place of its\n"
        "value; the files made are listed. When the site names no instrument ID, each\n"
        "meter's files take theirs from the meter (SQM-LE-3911). --moon-columns adds\n"
        "MoonPhaseDeg, MoonElevDeg and MoonIllum (the site needs its latitude and\n"
        "longitude). An export never writes over a\n"
        "file.\n\n"
        "T is a UTC time, 2026-12-17T21:00Z, or a local one with its offset from UTC,\n"
        "2026-12-17T22:00+01:00, or a date, 2026-12-17 (from 00:00 UTC).\n\n" +
        std::string(StoreHelp) +
        "Examples:\n"
        "  lumivar-cli export --db station.db --format csv --output readings.csv\n"
        "  lumivar-cli export --db network.db --meter 00003911 --from 2026-12-01 \\\n"
        "      --to 2027-01-01 --format skyglow --output nights/\n"
        "  lumivar-cli export --db station.db --from 2026-12-17T12:00Z --format jsonl\n"
        "  lumivar-cli export --db postgresql://reader@db.example.org/network \\\n"
        "      --meter 00003911 --from 2026-12-17 --to 2026-12-18 --format csv");
    return command;
}

int RunExport(const TExportOptions& Options)
{
    const std::unique_ptr<TReadingStore> store =
        OpenReadingStore(StoreAddress(Options.Db, Options.DbCa), TStoreAccess::Read);
    // Skyglow leaves here because its output is a folder with many files, while TTextOut below
    // makes a single one.
    if (Options.Format == "skyglow")
        return exportSkyglow(*store, Options);
    if (Options.MoonColumns)
        throw EUsage("--moon-columns is for --format skyglow.");

    const bool csv = Options.Format == "csv";
    TTextOut out(Options.Output);
    // The header is written even when no reading is chosen, so a CSV export always has its column
    // names.
    if (csv)
        out.write(std::string(ReadingsCsvHeader) + "\r\n");
    eachReading(*store, Options, [&](const TReading& reading) {
        out.write(csv ? ReadingsCsvLine(reading) : JsonLine(reading));
    });
    // Writes the last block, often the only one as it may be under 65536 bytes, and lets a failure
    // such as a full disk end the command with an error.
    out.flush();
    return ExitReading;
}
