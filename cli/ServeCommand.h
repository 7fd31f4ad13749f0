#pragma once

#include "cli/SiteOptions.h"
#include "reading/MeterReader.h"
#include "serve/ListenAddress.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

class TStationOutputs;
class TLiveState;
class THttpServer;

// lumivar-cli serve: a readings store's JSON API and metrics over HTTP,
// without logging.
struct TServeOptions {
    std::string Db;
    std::optional<std::string> DbCa;
    std::string Http;
    TSiteOptions Site;
};

CLI::App* AddServeCommand(CLI::App& App, TServeOptions& Options);
int RunServe(const TServeOptions& Options);

// The address of --http; throws EUsage naming the option for any other text.
TListenAddress HttpAddressOption(const std::string& Text);

// The HTTP server of log --http: the logger's memory (each meter's last
// reading and health, the MQTT output's state) and, with --db, its store,
// served on threads of the server's own. Start it with the stop signals
// blocked, so that its threads never take them.
class TLogServer {
public:
    // Starts serving at once; throws EHttpServer when it cannot listen.
    // Station, when given, must outlive the server's Stop.
    TLogServer(const TListenAddress& Address, const std::vector<std::string>& Meters,
               const std::optional<std::string>& Db, const TStationOutputs* Station,
               const TSite& Site);
    ~TLogServer();

    // The sink the meter readers report to, in front of the logger's own.
    TReadingSink& Over(TReadingSink& Next);

    // Ends serving; harmless twice.
    void Stop();

private:
    std::unique_ptr<TLiveState> FLive;
    std::unique_ptr<THttpServer> FServer;
};
