#pragma once

#include "astro/Site.h"
#include "output/ReadingStore.h"
#include "serve/HttpServer.h"
#include "serve/LiveState.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Where the served API takes its answers from.
struct TApiOptions {
    // The logger's memory (TLiveState::Snapshot); empty for `serve`, whose
    // meters and last readings then come from the store.
    std::function<TLiveSnapshot()> Live{};
    // Opens the readings store to read, once a request that needs it, on the
    // server's thread, so that no lock of the logger's is held meanwhile;
    // empty without a store.
    std::function<std::unique_ptr<TReadingStore>()> OpenStore{};
    // The site: its position gives the reading objects their Sun and Moon
    // as read --json does, and the nights need it; its zone names the nights.
    std::optional<TGeoPosition> Position{};
    std::string TimeZone{};
    // The most reading objects one answer of /api/v1/readings holds; a
    // longer span is refused with 400 and asked to be narrowed.
    std::size_t MaxReadings = 10000;
    // The most readings the nights of one answer are worked out from.
    std::size_t MaxNightReadings = 1000000;
    // Told of a store that cannot be read, with the store's own message,
    // which the client does not get.
    std::function<void(const std::string& Message)> Log{};
};

// The HTTP answers of lumivar-cli's server: the JSON API under /api/v1/ and
// the Prometheus metrics at /metrics.
//   GET /api/v1/meters        {"meters": [{"meter", "last_reading"}]}, the
//                             logger's meters, or those of the store
//   GET /api/v1/readings      {"readings": [...]}: the store's readings as
//        ?meter=M&from=T&to=T read --json prints them, by meter and time;
//                             meter (an address or serial number) may come
//                             more than once; T is ISO 8601 UTC
//                             (2026-12-17T21:00Z, or a date)
//   GET /api/v1/nights        {"nights": [...]}: the night summaries of
//        ?meter=M&from=D&to=D lumivar-cli nights --format json, D being the
//                             evening's date
//   GET /api/v1/health        {"status": "ok", "logging", "meters": [...],
//                             "mqtt", "store"}
//   GET /metrics              Metrics.h
// Anything else under a known path gets 400, an unknown path 404, a method
// other than GET and HEAD 405; each with {"error": "..."}. Nothing a request
// says can change anything or name a file.
class TApi {
public:
    explicit TApi(TApiOptions Options);

    // Safe from several threads at once.
    THttpResponse Answer(const THttpRequest& Request) const;

private:
    TLiveSnapshot snapshot() const;
    THttpResponse meters(const THttpFields& Query) const;
    THttpResponse readings(const THttpFields& Query) const;
    THttpResponse nights(const THttpFields& Query) const;
    THttpResponse health(const THttpFields& Query) const;
    THttpResponse metrics(const THttpFields& Query) const;

    TApiOptions FOptions;
};
