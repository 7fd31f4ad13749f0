#include "cli/Commands.h"

#include "astro/TimeZone.h"
#include "cli/AlpacaServer.h"
#include "cli/LogOutputs.h"
#include "cli/ServeCommand.h"
#include "cli/ShareCommand.h"
#include "cli/SiteOptions.h"
#include "cli/Station.h"
#include "cli/StoreOptions.h"
#include "cli/Usage.h"
#include "output/NightOutputs.h"
#include "output/SkyglowFile.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "reading/MeterList.h"
#include "reading/MeterReader.h"
#include "reading/Schedule.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A file the run will append to must be one that can be made: its folder
// exists. Found now rather than at the first tick, which may be an hour away.
void checkOutputFile(const char* option, const std::string& fileName)
{
    if (fileName.empty())
        throw EUsage(std::string(option) + " needs a file name.");
    std::error_code error;
    const fs::path path(fileName);
    if (fs::is_directory(path, error))
        throw EUsage(std::string(option) + ": " + fileName + " is a folder, not a file.");
    const fs::path folder = path.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
        throw EUsage(std::string(option) + ": the folder " + folder.string() + " does not exist.");
}

int tickCount(const std::string& text)
{
    int count = 0;
    if (!tryStrToInt(text, count) || count < 1)
        throw EUsage("--count needs a whole number of ticks, 1 or more, not '" + text + "'.");
    return count;
}

// SIGINT and SIGTERM are taken by one thread with sigwait, never by a
// handler; SIGUSR1 from the main thread ends it.
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

void waitForSignals(const sigset_t& signals, TLogSchedule& schedule,
                    const std::atomic<bool>& finishing)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal == SIGUSR1) {
            if (finishing)
                return;
            continue;
        }
        if (!schedule.Stop()) {
            // Asked twice: the run is stuck on its way out (a host name
            // that takes long to look up); leave now.
            std::_Exit(0);
        }
    }
}

// The skyglow files of each meter, checked now rather than at the first
// tick, which may be an hour away.
std::map<std::string, TSkyglowFile> skyglowFiles(const TLogOptions& options, const TSite& site,
                                                 const std::vector<TMeterSetup>& setups)
{
    std::map<std::string, TSkyglowFile> files;
    if (!options.Skyglow) {
        if (options.MoonColumns)
            throw EUsage("--moon-columns goes with --skyglow FOLDER.");
        return files;
    }
    const std::string& folder = *options.Skyglow;
    if (folder.empty())
        throw EUsage("--skyglow needs a folder.");
    if (!site.InstrumentId.empty() && setups.size() > 1)
        throw EUsage("The meters cannot share the instrument ID '" + site.InstrumentId +
                     "': their skyglow files would mix. Log each meter in a run of its own with "
                     "its --instrument-id, or give --instrument-id \"\" so that each meter's "
                     "files take its device type and serial number.");
    for (const TMeterSetup& setup : setups) {
        TSkyglowOptions skyglow;
        skyglow.Folder = folder;
        skyglow.DeviceType = SkyglowDeviceType(setup);
        skyglow.MoonColumns = options.MoonColumns;
        files.emplace(setup.Address.Text, TSkyglowFile(site, skyglow));
    }
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        throw EUsage("--skyglow: " + folder + " is not a folder.");
    if (!fs::is_directory(folder, error) && !fs::create_directories(folder, error) && error)
        throw EUsage("--skyglow: could not create the folder " + folder + ": " + error.message() +
                     ".");
    return files;
}

} // namespace

int RunLog(const TLogOptions& Options)
{
    // The store as it is reached: with the certificates of --db-ca.
    TStationOptions stationOptions = Options.Station;
    if (stationOptions.Db)
        stationOptions.Db = StoreAddress(*stationOptions.Db, stationOptions.DbCa);
    const std::vector<TMeterSetup> setups = ResolveMeters(Options.Meters);
    {
        // Two readings of one meter at once would make it refuse one of them.
        std::vector<TMeterAddress> addresses;
        for (const TMeterSetup& setup : setups)
            addresses.push_back(setup.Address);
        CheckDistinctMeters(addresses);
        CheckDistinctEndpoints(addresses);
    }
    const std::chrono::milliseconds period = ParseDuration(Options.Every);
    // 0: no end but a stop signal.
    const int count = Options.Count ? tickCount(*Options.Count) : 0;
    if (Options.Csv)
        checkOutputFile("--csv", *Options.Csv);
    if (Options.Jsonl && *Options.Jsonl != "-")
        checkOutputFile("--jsonl", *Options.Jsonl);
    const TSite site = EffectiveSite(Options.Site);
    TLogTargets targets{Options.Csv, Options.Jsonl, site.Position(),
                        skyglowFiles(Options, site, setups)};
    const bool askCalibration = !targets.Skyglow.empty();
    // The nights are summed up where their readings can be read back.
    const bool nights = site.Position() && (stationOptions.Db || Options.Skyglow);
    const std::optional<TListenAddress> httpAddress =
        Options.Http ? std::optional(HttpAddressOption(*Options.Http)) : std::nullopt;
    const std::optional<TAlpacaOptions> alpacaOptions = AlpacaServerOptions(Options.Alpaca);

    ReserveFilesForMeters(setups.size(), stationOptions.Mqtt.Url.has_value());
    // Blocked before any thread starts (the store's writer and the MQTT
    // publisher start with the station), so that every thread inherits it
    // and only the signal thread takes them.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The meter's one user while it is shared: the logger reads through it.
    const std::unique_ptr<TLogShare> share = StartLogShare(Options.Share, setups);
    // Opened before the run, so that a store or broker address that cannot
    // be used ends it at once.
    const std::unique_ptr<TStationOutputs> station =
        stationOptions.Any()
            ? std::make_unique<TStationOutputs>(
                  stationOptions, Options.Csv || Options.Jsonl || !targets.Skyglow.empty(),
                  targets.Site, nights)
            : nullptr;

    std::unique_ptr<TLogServer> server;
    if (httpAddress) {
        std::vector<std::string> addresses;
        for (const TMeterSetup& setup : setups)
            addresses.push_back(setup.Address.Text);
        server = std::make_unique<TLogServer>(*httpAddress, addresses, stationOptions.Db,
                                              station.get(), site);
    }
    const std::unique_ptr<TLogAlpaca> alpaca =
        alpacaOptions ? std::make_unique<TLogAlpaca>(*alpacaOptions, setups, site.Location)
                      : nullptr;
    // With the site's zone, the ticks fall on its round times and the JSON's
    // local times are its own; without it, the computer's.
    std::function<int(TUtcTime)> siteOffset;
    if (!site.TimeZone.empty())
        siteOffset = [zone = TTimeZone::Named(site.TimeZone)](TUtcTime moment) {
            return zone.OffsetSeconds(moment);
        };
    TLogSchedule schedule(period, count, SystemClock(), siteOffset);
    std::atomic<bool> finishing = false;
    std::thread signalThread([&] { waitForSignals(signals, schedule, finishing); });

    std::unique_ptr<TNightOutputs> nightOutputs;
    TNightTargets nightTargets;
    if (nights) {
        nightTargets.Position = *site.Position();
        nightTargets.TimeZone = site.TimeZone;
        nightTargets.Db = stationOptions.Db;
        nightTargets.SkyglowFolder = Options.Skyglow.value_or("");
        nightTargets.Skyglow = targets.Skyglow;
        nightTargets.Publisher = station ? station->Publisher() : nullptr;
        nightTargets.Log = [](const std::string& line) {
            writeToDescriptor(STDERR_FILENO, NoticeLine(line));
        };
    }
    TLogOutputs outputs(
        std::move(targets), [&schedule] { schedule.Notify(); }, [&schedule] { schedule.Stop(); });
    TReadingSink* logged = station ? &station->Over(outputs) : static_cast<TReadingSink*>(&outputs);
    if (nights) {
        nightOutputs = std::make_unique<TNightOutputs>(std::move(nightTargets), *logged);
        logged = nightOutputs.get();
    }
    TReadingSink* sink = server ? &server->Over(*logged) : logged;
    if (alpaca)
        sink = &alpaca->Over(*sink);
    std::vector<std::unique_ptr<TMeterReader>> readers = MakeMeterReaders(
        setups, *sink, TMeterReaderOptions{askCalibration, &schedule.Clock(), siteOffset},
        share ? share->EngineOptions() : TReadingEngine::TOptions{});

    // At the end of the count, the last tick's readings are written before
    // the run ends.
    schedule.Run(
        [&](TUtcTime) {
            for (const auto& reader : readers)
                if (!reader->Start())
                    outputs.TickSkipped(reader->Meter());
        },
        [&readers] {
            for (const auto& reader : readers)
                if (reader->Busy())
                    return false;
            return true;
        });

    // The writes in progress end; a reading that still waits on its meter
    // is ended too, and its result is not written.
    // The server first: it asks the station for the MQTT output's state.
    // Then the nights, which publish through the station; then the station:
    // a reading it stores or publishes is one the log's own outputs write too.
    if (server)
        server->Stop();
    if (alpaca)
        alpaca->Stop();
    if (nightOutputs)
        nightOutputs->Close();
    if (station)
        station->Close();
    outputs.Close();
    for (const auto& reader : readers)
        reader->Cancel();
    readers.clear();
    finishing = true;
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    return ExitReading;
}
