/*
 * Puts the JSON API and the metrics on an HTTP server, either on its own for a readings store
 * (RunServe) or beside a running logger (TLogServer). Both build their TApiOptions with apiOptions
 * and hand them to startServer, which ties the API to the server; TLogServer adds the logger's
 * live state in between. The stop signals have to be blocked before either starts its server,
 * because the server's threads take over the signal mask of the thread that creates them.
 */
#include "cli/ServeCommand.h"

#include "cli/Station.h"
#include "cli/StoreOptions.h"
#include "cli/Usage.h"
#include "output/ReadingStore.h"
#include "platform/AppendFile.h"
#include "serve/Api.h"
#include "serve/HttpServer.h"
#include "serve/LiveState.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

// The line is put together first and handed over in one call, as both the API and the server have
// this function as their log.
void report(const std::string& line)
{
    writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + line + "\n");
}

// Without db, OpenStore stays unset. With it, each call of OpenStore opens the store anew for
// reading; the name is captured by value because the function outlives this call's arguments.
TApiOptions apiOptions(const std::optional<std::string>& db, const TSite& site)
{
    TApiOptions options;
    if (db)
        options.OpenStore = [name = *db] { return OpenReadingStore(name, TStoreAccess::Read); };
    options.Position = site.Position();
    options.TimeZone = site.TimeZone;
    options.Log = report;
    return options;
}

// Starts the server and says where it listens, so that a user (or a test
// that asked for port 0) knows the address to open.
std::unique_ptr<THttpServer> startServer(const TListenAddress& address, TApiOptions options)
{
    // The handler holds a share of the API, so the API lives as long as the server can still call
    // it.
    auto api = std::make_shared<const TApi>(std::move(options));
    THttpOptions http;
    http.Log = report;
    auto server = std::make_unique<THttpServer>(
        address, [api](const THttpRequest& request) { return api->Answer(request); }, http);
    report("serving http://" + server->Address().Text() +
           "/ (the API under /api/v1/, the metrics at /metrics)");
    return server;
}

} // namespace

TListenAddress HttpAddressOption(const std::string& Text)
{
    // Only a bad address becomes a usage error; any other exception passes through unchanged.
    try {
        return ParseListenAddress(Text);
    } catch (const EListenAddress& error) {
        throw EUsage("--http: " + error.Message());
    }
}

CLI::App* AddServeCommand(CLI::App& App, TServeOptions& Options)
{
    CLI::App* command =
        App.add_subcommand("serve", "Serves a readings store's JSON API and metrics over HTTP");
    CLI::Option* db =
        command->add_option("--db", Options.Db, "The readings STORE (log --db, collect; below)")
            ->type_name("STORE")
            ->required();
    AddStoreCaOption(*command, Options.DbCa, db);
    command
        ->add_option("--http", Options.Http,
                     "Where to listen: a port on 127.0.0.1, or ADDR:PORT (below)")
        ->type_name("[ADDR:]PORT")
        ->required();
    AddSiteOptions(*command, Options.Site);
    command->footer("A bare port listens on 127.0.0.1 only, so that nothing is served to the\n"
                    "network unless an address is given: 0.0.0.0:8080 serves every IPv4\n"
                    "interface, [::]:8080 every interface. The store is only read; no request\n"
                    "changes anything or names a file. Paths, each answered to GET and HEAD:\n"
                    "  /api/v1/meters     each meter with its last reading\n"
                    "  /api/v1/readings   ?meter=M&from=T&to=T: readings as read --json prints\n"
                    "                     them, at most 10000 an answer (a longer span gets 400)\n"
                    "  /api/v1/nights     ?meter=M&from=D&to=D: the night summaries of nights\n"
                    "                     --format json (needs the site's --lat and --lon)\n"
                    "  /api/v1/health     the server's state\n"
                    "  /metrics           Prometheus metrics (text format 0.0.4)\n"
                    "T is a UTC time, 2026-12-17T21:00Z, or a date; D an evening's date. The\n"
                    "run goes on until SIGINT (Ctrl-C) or SIGTERM, and ends with status 0.\n\n" +
                    std::string(StoreHelp) +
                    "Examples:\n"
                    "  lumivar-cli serve --db station.db --http 8080\n"
                    "  lumivar-cli serve --db /var/lib/lumivar/readings.db --http 0.0.0.0:9120 \\\n"
                    "      --lat 40.447 --lon -3.726 --tz Europe/Madrid");
    return command;
}

int RunServe(const TServeOptions& Options)
{
    const TListenAddress address = HttpAddressOption(Options.Http);
    const TSite site = EffectiveSite(Options.Site);
    const std::string db = StoreAddress(Options.Db, Options.DbCa);
    // Opened once now, so that a store that cannot be read ends the run at
    // once rather than failing each request.
    OpenReadingStore(db, TStoreAccess::Read);

    // Blocked before the server's threads start; this thread takes them.
    sigset_t signals;
    // A blocked signal stays pending until sigwait takes it. Left unblocked, SIGINT or SIGTERM
    // would end the process by default, without reaching the Stop below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::unique_ptr<THttpServer> server = startServer(address, apiOptions(db, site));
    int signal = 0;
    // sigwait gives 0 once it has taken a signal and an error number otherwise, so the loop tries
    // again on an error. Which of the two signals came makes no difference.
    while (sigwait(&signals, &signal) != 0) {
    }
    server->Stop();
    return ExitReading;
}

TLogServer::TLogServer(const TListenAddress& Address, const std::vector<std::string>& Meters,
                       const std::optional<std::string>& Db, const TStationOutputs* Station,
                       const TSite& Site)
    : FLive(std::make_unique<TLiveState>(Meters))
{
    // The publisher is null without a station or when the station has none, and the MQTT state is
    // then not set. Otherwise the function keeps a bare pointer that is used whenever the state is
    // asked for.
    if (const TMqttPublisher* publisher = Station ? Station->Publisher() : nullptr)
        FLive->SetMqtt([publisher] {
            return TMqttLive{publisher->Online(), publisher->Waiting(), publisher->Dropped()};
        });
    TApiOptions options = apiOptions(Db, Site);
    // Set before startServer, since requests can come in as soon as that returns. The bare pointer
    // holds because FLive is declared before FServer and so is destroyed after it.
    options.Live = [live = FLive.get()] { return live->Snapshot(); };
    FServer = startServer(Address, std::move(options));
}

TLogServer::~TLogServer()
{
    Stop();
}

TReadingSink& TLogServer::Over(TReadingSink& Next)
{
    return FLive->Over(Next);
}

// Runs again from the destructor after an explicit call, so it relies on the server's Stop bearing
// a second call.
void TLogServer::Stop()
{
    FServer->Stop();
}
