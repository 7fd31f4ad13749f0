/*
 * Lets other programs use one meter through a TMeterShare, either as a command of its own
 * (RunShare) or as part of a log run (TLogShare). In both, the share's requests go through a
 * TSharedMeter laid over the real meter object, and listenOptions turns the option texts into the
 * share's settings. RunShare can put an Alpaca device on top and then waits for a stop signal.
 * TLogShare instead gives the logger's engine meters that read through the share, so that logger
 * and clients use the same connection. The share calls back into the meter, so it has to be
 * stopped while the meter still exists.
 */
#include "cli/ShareCommand.h"

#include "cli/Text.h"
#include "cli/Usage.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "reading/MeterAddress.h"
#include "serve/MeterShare.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// Where and how a share listens, from the options as given.
TMeterShareOptions listenOptions(const std::string& listen, const std::string& maxAge,
                                 bool discoverable, const std::string& discoveryPort)
{
    TMeterShareOptions options;
    try {
        options.Listen = ParseListenAddress(listen);
    } catch (const EListenAddress& error) {
        throw EUsage(error.Message());
    }
    // The seconds come as text and are held to 0 to 3600 here, so that both share and log --share
    // keep the same limits and name the option in the error.
    options.MaxAge = std::chrono::seconds(wholeNumber(maxAge, 0, 3600, "--max-age"));
    // Discovery stays unset without --discoverable, and the port text is then not even looked at.
    if (discoverable)
        options.Discovery = wholeNumber(discoveryPort, 0, 65535, "--discovery-port");
    return options;
}

// "Sharing METER on ADDR:PORT[, discovery on UDP port N]."
std::string sharingLine(const std::string& meter, const std::string& listen,
                        const TMeterShare& share, bool discoverable)
{
    // The text has already passed listenOptions, so it parses here again; only its address is
    // kept. The port comes from the share, which matters when port 0 was asked for: the line then
    // names the port the system chose.
    TListenAddress bound = ParseListenAddress(listen);
    bound.Port = share.Port();
    std::string line = "Sharing " + meter + " on " + bound.Text();
    if (discoverable)
        line += ", discovery on UDP port " + std::to_string(share.DiscoveryPort());
    return line + ".\n";
}

} // namespace

CLI::App* AddShareCommand(CLI::App& App, TShareOptions& Options)
{
    CLI::App* share = App.add_subcommand(
        "share", "Shares one meter with many programs over the meter's own protocol");
    // METER may be left out because --settings can stand in its place; RunShare checks that
    // exactly one meter results.
    share->add_option("METER", Options.Meter.Meters, "Where the meter is (as for read)")
        ->type_name("")
        ->expected(0, 1);
    share->add_flag("--settings", Options.Meter.Settings,
                    "The meter the window is set to, in place of METER");
    share->add_option("--baud", Options.Meter.Baud, "Line speed of a serial meter (115200)")
        ->type_name("N");
    share->add_option("--timeout", Options.Meter.Timeout, "Time-out of an SQM-LE in seconds (8)")
        ->type_name("SECONDS");
    share->add_option("--listen", Options.Listen, "Where programs connect: [ADDR:]PORT")
        ->type_name("[ADDR:]PORT")
        ->required();
    share
        ->add_option("--max-age", Options.MaxAge,
                     "Answer from the meter's last reply up to SECONDS old, 0 to 3600 (10)")
        ->type_name("SECONDS");
    share->add_flag("--discoverable", Options.Discoverable,
                    "Also answer the meters' discovery query on UDP");
    share
        ->add_option("--discovery-port", Options.DiscoveryPort,
                     "UDP port of the discovery query (30718)")
        ->type_name("N");
    AddAlpacaOptions(*share, Options.Alpaca);
    share->footer(
        "Programs that talk to an SQM-LE connect to the share as they would to the\n"
        "meter and send \"rx\", \"ix\" or \"cx\"; each gets the meter's own reply line,\n"
        "byte for byte. A request that comes within --max-age seconds of the meter's\n"
        "last answer to it is answered from that answer; otherwise it waits for one\n"
        "exchange with the meter that every client waiting for the same request\n"
        "shares. Other requests get no answer and a line on standard error. When the\n"
        "meter fails, the waiting clients' connections are closed, as the meter's\n"
        "own would be, and the next request tries again: a serial meter unplugged\n"
        "and plugged in again (best named by its /dev/serial/by-id/ path) is taken\n"
        "up again without a restart.\n\n"
        "A bare port listens on 127.0.0.1 only; give an address, such as\n"
        "0.0.0.0:10001, to share with the network. With --discoverable the share\n"
        "answers the discovery query, so that 'lumivar-cli find' lists this computer's\n"
        "address, with the hardware address 02:00:00:00:HH:LL, whose last two bytes\n"
        "are the TCP port; programs that assume the meter's port should find the\n"
        "share on --listen 0.0.0.0:10001.\n\n"
        "With --alpaca the meter is also an Alpaca ObservingConditions device (number\n"
        "0) whose sky quality and temperature come from the meter's last answer to\n"
        "\"rx\", or from a fresh one when that is older than --max-age; the server\n"
        "answers Alpaca's discovery query on UDP port 32227 (--alpaca-discovery-port).\n"
        "Runs until SIGINT (Ctrl-C) or SIGTERM, with status 0.\n\n"
        "Examples:\n"
        "  lumivar-cli share 192.168.1.50 --listen 10001\n"
        "  lumivar-cli share /dev/serial/by-id/usb-SQM-if00-port0 --listen 0.0.0.0:10001 \\\n"
        "      --max-age 5 --discoverable");
    return share;
}

int RunShare(const TShareOptions& Options)
{
    const std::vector<TMeterSetup> setups = ResolveMeters(Options.Meter);
    if (setups.size() != 1)
        throw EUsage("share takes one meter.");
    const TMeterSetup& setup = setups.front();

    // Both sets of options are worked out before the meter object is made, so a mistake in them
    // ends the run before the meter is touched.
    TMeterShareOptions shareOptions =
        listenOptions(Options.Listen, Options.MaxAge, Options.Discoverable, Options.DiscoveryPort);
    std::optional<TAlpacaOptions> alpacaOptions = AlpacaServerOptions(Options.Alpaca);

    const std::unique_ptr<TDmSQMBase> meterObject =
        MakeMeter(setup.Address, setup.TimeoutMs, setup.BaudRate);
    // The functions below hold references to meter and lock. Both are declared before share and
    // alpaca and so are destroyed after them; keep that order.
    TSharedMeter meter(*meterObject);
    std::mutex lock;
    shareOptions.Exchange = [&meter](const std::string& request) {
        return meter.Exchange(request);
    };
    shareOptions.Cancel = [&meter] { meter.Cancel(); };
    // The share, the Alpaca device and this thread all write to standard error, and the lock keeps
    // their lines from being written at the same time.
    shareOptions.Log = [&lock, &setup](const std::string& message) {
        const std::lock_guard held(lock);
        writeToDescriptor(STDERR_FILENO, ReportLine(setup.Address.Text, message));
    };

    // Blocked before the share's threads start; this thread takes them.
    sigset_t signals;
    // Threads inherit the mask of the thread that starts them, so none of the share's or the
    // Alpaca device's threads is interrupted by these signals, and they stay pending for the
    // sigwait below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Copied out first, as shareOptions is moved from on the next line and the Alpaca device needs
    // the same log.
    const auto shareLog = shareOptions.Log;
    TMeterShare share(std::move(shareOptions));
    {
        // Held for this one line only. The mutex is not recursive, so a log call made on this
        // thread while it is held would hang; for the same reason the lock further down is taken
        // only after the Alpaca device has been made.
        const std::lock_guard held(lock);
        writeToDescriptor(STDERR_FILENO, sharingLine(setup.Address.Text, Options.Listen, share,
                                                     Options.Discoverable));
    }
    std::unique_ptr<TAlpacaDevice> alpaca;
    if (alpacaOptions) {
        // The Alpaca meter reads through the share rather than from the meter object. The time
        // passed along is twice the meter's time-out plus two seconds: 8000 ms gives 18000 ms.
        alpacaOptions->Meters.push_back(SharedAlpacaMeter(
            share, setup.Address.Text, std::chrono::milliseconds(2 * setup.TimeoutMs + 2000)));
        alpacaOptions->Log = shareLog;
        alpaca = std::make_unique<TAlpacaDevice>(std::move(*alpacaOptions));
        const std::lock_guard held(lock);
        writeToDescriptor(STDERR_FILENO, AlpacaStartedLine(*alpaca) + "\n");
    }

    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // Stopped in the reverse order of starting: the Alpaca device asks the share for its readings,
    // so it has to end first.
    if (alpaca)
        alpaca->Stop();
    share.Stop();
    return ExitReading;
}

// The options depend on each other in a chain: --discovery-port needs --discoverable, which needs
// --share, as --max-age does. The parser refuses --max-age 5 without --share rather than ignoring
// it.
void AddLogShareOptions(CLI::App& Log, TLogShareOptions& Options)
{
    CLI::Option* share = Log.add_option("--share", Options.Listen,
                                        "Also share the meter with other programs over its own\n"
                                        "protocol, as lumivar-cli share does (one meter only)")
                             ->type_name("[ADDR:]PORT");
    Log.add_option("--max-age", Options.MaxAge,
                   "Answer from the meter's last reply up to SECONDS old,\n"
                   "0 to 3600 (10)")
        ->type_name("SECONDS")
        ->needs(share);
    CLI::Option* discoverable = Log.add_flag("--discoverable", Options.Discoverable,
                                             "Also answer the meters' discovery query")
                                    ->needs(share);
    Log.add_option("--discovery-port", Options.DiscoveryPort,
                   "UDP port of the discovery query (30718)")
        ->type_name("N")
        ->needs(discoverable);
}

// Options.Listen must be set, as it is dereferenced unchecked; StartLogShare sees to that. The
// objects are built from the meter upward, each one using the one before: FMeterObject, FMeter,
// then FShare.
TLogShare::TLogShare(const TLogShareOptions& Options, const TMeterSetup& Setup)
    : FSetup(Setup)
{
    TMeterShareOptions shareOptions =
        listenOptions(*Options.Listen, Options.MaxAge, Options.Discoverable, Options.DiscoveryPort);
    FMeterObject = MakeMeter(FSetup.Address, FSetup.TimeoutMs, FSetup.BaudRate);
    FMeter = std::make_unique<TSharedMeter>(*FMeterObject);
    // The functions capture the TSharedMeter itself and not this object, so FMeter must not be
    // replaced while FShare exists.
    shareOptions.Exchange = [meter = FMeter.get()](const std::string& request) {
        return meter->Exchange(request);
    };
    shareOptions.Cancel = [meter = FMeter.get()] { meter->Cancel(); };
    shareOptions.Log = [meter = FSetup.Address.Text](const std::string& message) {
        writeToDescriptor(STDERR_FILENO, ReportLine(meter, message));
    };
    FShare = std::make_unique<TMeterShare>(std::move(shareOptions));
    writeToDescriptor(STDERR_FILENO, sharingLine(FSetup.Address.Text, *Options.Listen, *FShare,
                                                 Options.Discoverable));
}

// Stops the share before any member is destroyed, since its functions still point into FMeter and
// through it to FMeterObject.
TLogShare::~TLogShare()
{
    FShare->Stop();
}

// Makes the engine build its meters on the share instead of opening the real one a second time.
// The function keeps a bare pointer to FShare, so this object has to outlive every engine that has
// these options, and the meters it makes.
TReadingEngine::TOptions TLogShare::EngineOptions()
{
    TReadingEngine::TOptions options;
    options.MakeEveryMeter = [share = FShare.get()](const TMeterSetup& setup) {
        // A serial meter's own class keeps the line end of its replies.
        return std::make_unique<TShareOwnedMeter>(*share, setup.Address.Kind ==
                                                              TMeterAddress::TKind::Serial);
    };
    return options;
}

// Gives null when --share was not asked for, so the caller has to check before using the result.
// Any number of meters other than one is refused, none included, before a meter object is made or
// a port opened.
std::unique_ptr<TLogShare> StartLogShare(const TLogShareOptions& Options,
                                         const std::vector<TMeterSetup>& Meters)
{
    if (!Options.Listen)
        return nullptr;
    if (Meters.size() != 1)
        throw EUsage("--share shares one meter, and " + std::to_string(Meters.size()) +
                     " are given: log each meter to share in a run of its own.");
    return std::make_unique<TLogShare>(Options, Meters.front());
}
