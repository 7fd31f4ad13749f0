/*
 * Answers a request by looking its path up in a fixed table, decoding the query string and calling
 * one handler, which checks the parameters, gathers readings and writes JSON or metrics text. A
 * handler reports a bad request by throwing EBadRequest; Answer makes that a 400 and an
 * EReadingStore a 503. The meters, health and metrics answers are built from snapshot(), which
 * takes the live state where there is one and the store otherwise, while readings and nights open
 * the store themselves. Handlers are const and keep what they build in locals, so requests running
 * at once have FOptions and its callbacks in common.
 */
#include "serve/Api.h"

#include "astro/TimeZone.h"
#include "nights/NightAnalysis.h"
#include "nights/NightSummary.h"
#include "output/JsonReading.h"
#include "platform/DateTime.h"
#include "serve/Metrics.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <set>

namespace {

using json = nlohmann::ordered_json;

// A request that asks for something that makes no answer: 400 with its
// message.
class EBadRequest : public Exception {
public:
    using Exception::Exception;
};

// The span of a readings request holds more readings than an answer may.
struct TTooMany {};

// Dumps on one line, without indentation. A byte that is not valid UTF-8 becomes U+FFFD; under the
// library's default handler dump() would throw instead.
std::string jsonText(const json& value)
{
    // A meter that sent garbage must not make the answer invalid JSON.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

THttpResponse jsonAnswer(int status, const json& body)
{
    THttpResponse response;
    response.Status = status;
    response.ContentType = "application/json";
    response.Body = jsonText(body) + "\n";
    // Readings and counters change between requests, so no cache may keep an answer, errors
    // included.
    response.Fields = {{"Cache-Control", "no-store"}};
    return response;
}

// Messages may quote what the client sent, such as a parameter name decoded from %FF; jsonAnswer
// still makes valid JSON of them.
THttpResponse errorAnswer(int status, const std::string& message)
{
    return jsonAnswer(status, json{{"error", message}});
}

// A missing moment is written as null, so its key stays in the answer.
json timeOrNull(const std::optional<TUtcTime>& moment)
{
    return moment ? json(isoUtcText(*moment)) : json(nullptr);
}

// The parameters of a request: each of the allowed names, the others
// refused, each but Repeatable at most once.
class TParameters {
public:
    // Stops at the first parameter that breaks a rule, so once constructed the object holds
    // nothing but allowed names.
    TParameters(const THttpFields& fields, std::set<std::string> allowed,
                std::set<std::string> repeatable = {})
    {
        for (const auto& [name, value] : fields) {
            if (allowed.count(name) == 0) {
                std::string names;
                // A std::set is walked in sorted order, so the names read "from, meter, to"
                // whatever order the handler listed them in.
                for (const std::string& known : allowed)
                    names += (names.empty() ? "" : ", ") + known;
                throw EBadRequest("Unknown parameter '" + name + "'" +
                                  (names.empty() ? "; this path takes none."
                                                 : "; this path takes " + names + "."));
            }
            // Tested before the insertion below: a second 'from' is refused even when it repeats
            // the same value.
            if (repeatable.count(name) == 0 && FValues.count(name) != 0)
                throw EBadRequest("The parameter '" + name + "' is given twice.");
            FValues.emplace(name, value);
        }
    }

    // Tells absent from empty: without the parameter the result is std::nullopt, while "from="
    // gives an empty string, which is left to the caller to judge.
    std::optional<std::string> one(const std::string& name) const
    {
        const auto found = FValues.find(name);
        if (found == FValues.end())
            return std::nullopt;
        return found->second;
    }

    // Values come in the order of the query, since a multimap keeps equal keys in the order of
    // insertion. Without the parameter the list is empty; an empty value is refused rather than
    // passed on as a filter.
    std::vector<std::string> all(const std::string& name) const
    {
        std::vector<std::string> values;
        const auto [begin, end] = FValues.equal_range(name);
        for (auto i = begin; i != end; ++i) {
            if (i->second.empty())
                throw EBadRequest("The parameter '" + name + "' needs a value.");
            values.push_back(i->second);
        }
        return values;
    }

private:
    std::multimap<std::string, std::string> FValues;
};

// std::nullopt means that the parameter is absent. Text that does not parse throws, so that a
// mistyped bound cannot silently widen the span.
std::optional<TUtcTime> timeParameter(const TParameters& parameters, const std::string& name)
{
    const auto text = parameters.one(name);
    if (!text)
        return std::nullopt;
    TUtcTime moment{};
    if (!isoTextToTime(*text, moment))
        throw EBadRequest("'" + name +
                          "' needs a UTC time such as 2026-12-17T21:00Z or a date such as "
                          "2026-12-17, not '" +
                          *text + "'.");
    return moment;
}

// Returns the text and not the moment, because nights() compares dates as strings: with fixed
// width and the year first, alphabetical order is the order of time.
std::optional<std::string> dateParameter(const TParameters& parameters, const std::string& name)
{
    const auto text = parameters.one(name);
    if (!text)
        return std::nullopt;
    // YYYY-MM-DD and nothing more: isoTextToTime takes times of day too.
    const auto isDate = [](const std::string& t) {
        if (t.size() != 10)
            return false;
        // Positions 4 and 7 must be dashes, the other eight digits. This is the shape alone:
        // 2026-13-40 passes here and is left to isoTextToTime to judge.
        for (std::size_t i = 0; i < t.size(); ++i)
            if (i == 4 || i == 7 ? t[i] != '-' : (t[i] < '0' || t[i] > '9'))
                return false;
        return true;
    };
    TUtcTime moment{};
    if (!isDate(*text) || !isoTextToTime(*text, moment))
        throw EBadRequest("'" + name + "' needs an evening's date such as 2026-12-17, not '" +
                          *text + "'.");
    return text;
}

// A meter's last reading in a store. The store hands readings in time
// order and has no "last" of its own: the spans before now are tried from
// the shortest, so that a meter that reads now costs a day's readings.
std::optional<TReading> lastReading(const TReadingStore& store, const std::string& meter)
{
    // Taken once, so that the spans below all reach back from the same moment.
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    using days = std::chrono::days;
    std::optional<TReading> last;
    // The last entry is empty and sets no From, so it covers the whole store. A meter silent for
    // 40 days is missed by the spans of 1 and 31 days and found by that of 366.
    for (const std::optional<days> span : {std::optional<days>(1), std::optional<days>(31),
                                           std::optional<days>(366), std::optional<days>()}) {
        TStoreQuery query;
        query.Meters = {meter};
        if (span)
            query.From = now - *span;
        // Each match overwrites the one before, which leaves the latest because readings come in
        // time order. The query's filter accepts serial numbers as well as addresses, hence the
        // comparison with Meter.
        store.ForEach(query, [&](const TReading& reading) {
            if (reading.Meter == meter)
                last = reading;
        });
        if (last)
            return last;
    }
    return last;
}

} // namespace

TApi::TApi(TApiOptions Options)
    : FOptions(std::move(Options))
{}

// Live state wins over the store when both are set; with neither, the snapshot stays as
// constructed. The way through the store fills in just the name and last reading of each meter and
// leaves the other fields at their defaults.
TLiveSnapshot TApi::snapshot() const
{
    if (FOptions.Live)
        return FOptions.Live();
    TLiveSnapshot snapshot;
    if (!FOptions.OpenStore)
        return snapshot;
    const std::unique_ptr<TReadingStore> store = FOptions.OpenStore();
    // Costs one lastReading() a meter, so up to four passes over the store for a meter that has
    // long been silent.
    for (const std::string& meter : store->Meters()) {
        TMeterLive live{meter};
        live.Last = lastReading(*store, meter);
        snapshot.Meters.push_back(std::move(live));
    }
    return snapshot;
}

// The checks run in the order path, method, query, so an unknown path gets 404 whatever the
// method. Exceptions other than the two caught below leave this method and are the caller's to
// answer.
THttpResponse TApi::Answer(const THttpRequest& Request) const
{
    using THandler = THttpResponse (TApi::*)(const THttpFields&) const;
    // Built once, on the first call, and not changed afterwards. A new path needs an entry here
    // and a mention in the 404 message below.
    static const std::map<std::string, THandler> paths = {
        {"/api/v1/meters", &TApi::meters}, {"/api/v1/readings", &TApi::readings},
        {"/api/v1/nights", &TApi::nights}, {"/api/v1/health", &TApi::health},
        {"/metrics", &TApi::metrics},
    };
    const auto path = paths.find(Request.Path);
    if (path == paths.end())
        return errorAnswer(404, "Nothing is served at " + Request.Path +
                                    "; the paths are /api/v1/meters, /api/v1/readings, "
                                    "/api/v1/nights, /api/v1/health and /metrics.");
    // TSession::answer has already turned HEAD into GET, so this test lets both through.
    if (Request.Method != "GET") {
        THttpResponse answer = errorAnswer(405, "Only GET and HEAD are served.");
        answer.Fields.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    // An absent query string gives an empty list, not std::nullopt, which stands for a malformed
    // escape.
    const std::optional<THttpFields> query = ParseQuery(Request.Query);
    if (!query)
        return errorAnswer(400, "The query string has a broken %-escape.");
    try {
        return (this->*(path->second))(*query);
    } catch (const EBadRequest& error) {
        return errorAnswer(400, error.Message());
    } catch (const EReadingStore& error) {
        // Log may be empty, and calling an empty std::function would throw out of this handler.
        if (FOptions.Log)
            FOptions.Log(error.Message());
        return errorAnswer(503, "The readings store cannot be read now; try again later.");
    }
}

THttpResponse TApi::meters(const THttpFields& Query) const
{
    // Built for its check alone: with no names allowed, a parameter of any name gets 400. The
    // health and metrics handlers do the same.
    TParameters(Query, {});
    const TLiveSnapshot now = snapshot();
    json list = json::array();
    for (const TMeterLive& meter : now.Meters)
        list.push_back(
            json{{"meter", meter.Meter},
                 {"last_reading",
                  meter.Last ? ReadingToJson(*meter.Last, FOptions.Position) : json(nullptr)}});
    return jsonAnswer(200, json{{"meters", list}});
}

// Every parameter is checked before the store is opened, so a bad request costs no reading.
THttpResponse TApi::readings(const THttpFields& Query) const
{
    const TParameters parameters(Query, {"meter", "from", "to"}, {"meter"});
    TStoreQuery query;
    query.Meters = parameters.all("meter");
    query.From = timeParameter(parameters, "from");
    query.To = timeParameter(parameters, "to");
    // Equal bounds are refused as well. With one bound missing, the span stays open on that side.
    if (query.From && query.To && *query.From >= *query.To)
        throw EBadRequest("'from' must come before 'to'.");
    if (!FOptions.OpenStore)
        throw EBadRequest("No readings store is served: start the server with --db FILE.");
    const std::unique_ptr<TReadingStore> store = FOptions.OpenStore();
    std::string items;
    std::size_t count = 0;
    try {
        // Throwing is how the callback leaves ForEach early. The count rises before the test, so
        // with a limit of 10000 the 10000th reading is still added and the 10001st ends the
        // request.
        store->ForEach(query, [&](const TReading& reading) {
            if (++count > FOptions.MaxReadings)
                throw TTooMany{};
            // Each reading is turned into text at once, so a long answer is held as one string and
            // not as a tree of JSON objects as well.
            items += (count == 1 ? "" : ",") + jsonText(ReadingToJson(reading, FOptions.Position));
        });
    } catch (const TTooMany&) {
        throw EBadRequest("The span holds more than " + std::to_string(FOptions.MaxReadings) +
                          " readings, more than one answer gives: ask for a narrower one with "
                          "'from' and 'to', or for one meter with 'meter'.");
    }
    // Supplies the status, content type and fields; its body is replaced by the text gathered
    // above. Without readings that gives {"readings":[]}.
    THttpResponse answer = jsonAnswer(200, json::object());
    answer.Body = "{\"readings\":[" + items + "]}\n";
    return answer;
}

THttpResponse TApi::nights(const THttpFields& Query) const
{
    const TParameters parameters(Query, {"meter", "from", "to"}, {"meter"});
    TStoreQuery query;
    query.Meters = parameters.all("meter");
    const std::optional<std::string> from = dateParameter(parameters, "from");
    const std::optional<std::string> to = dateParameter(parameters, "to");
    // Equal dates are allowed here, unlike in readings(): they ask for a single night.
    if (from && to && *from > *to)
        throw EBadRequest("'from' must not come after 'to'.");
    if (!FOptions.Position)
        throw EBadRequest("The nights need the site's latitude and longitude, which the server "
                          "was not given: start it with --lat and --lon, or set the site in "
                          "the window.");
    if (!FOptions.OpenStore)
        throw EBadRequest("No readings store is served: start the server with --db FILE.");
    const TTimeZone zone = TTimeZone::FromName(FOptions.TimeZone);
    // The nights run from noon to noon; two hours more either side for the
    // clouds' window, as lumivar-cli nights takes them.
    const auto localDay = [](const std::string& date) {
        // The result needs no test, as dateParameter has already parsed this text. The date's
        // midnight is then taken as local clock time, which ToUtc converts.
        TUtcTime day{};
        isoTextToTime(date, day);
        return TLocalTime(day.time_since_epoch());
    };
    using std::chrono::hours;
    // For from=2026-12-17 the readings start at 10:00 local time on the 17th. Noon is found on the
    // local clock before the conversion, so a change of the clocks overnight does not shift it.
    if (from)
        query.From = zone.ToUtc(localDay(*from) + hours(12)) - hours(2);
    // The date's midnight plus 36 hours is noon of the next day: to=2026-12-17 reads up to 14:00
    // on the 18th.
    if (to)
        query.To = zone.ToUtc(localDay(*to) + hours(36)) + hours(2);

    // Grouped by serial number and not by address, so readings of one instrument form one series
    // even if its address changed.
    std::map<std::string, std::vector<TNightSample>> bySerial;
    std::size_t count = 0;
    const std::unique_ptr<TReadingStore> store = FOptions.OpenStore();
    try {
        store->ForEach(query, [&](const TReading& reading) {
            // Counts the readings of all meters together, not of each.
            if (++count > FOptions.MaxNightReadings)
                throw TTooMany{};
            bySerial[reading.Serial].push_back({reading.TimeUtc, reading.Brightness});
        });
    } catch (const TTooMany&) {
        throw EBadRequest("The span holds more than " + std::to_string(FOptions.MaxNightReadings) +
                          " readings, more than one answer works out: ask for fewer nights with "
                          "'from' and 'to', or for one meter with 'meter'.");
    }
    std::vector<TNightSummary> all;
    for (auto& [serial, samples] : bySerial) {
        const auto analysed = AnalyseReadings(std::move(samples), *FOptions.Position);
        // The two extra hours bring in samples of the neighbouring nights. With from=2026-12-17,
        // those between 10:00 and noon belong to the night of the 16th, which this test drops.
        for (TNightSummary& night : SummariseNights(analysed, *FOptions.Position, zone, serial))
            if ((!from || night.Night >= *from) && (!to || night.Night <= *to))
                all.push_back(std::move(night));
    }
    // Stable, so that nights of the same date stay in the order of serial numbers that the map
    // gave them.
    std::stable_sort(all.begin(), all.end(), [](const TNightSummary& a, const TNightSummary& b) {
        return a.Night < b.Night;
    });
    json list = json::array();
    for (const TNightSummary& night : all)
        list.push_back(NightSummaryJson(night));
    return jsonAnswer(200, json{{"nights", list}});
}

THttpResponse TApi::health(const THttpFields& Query) const
{
    TParameters(Query, {});
    const TLiveSnapshot now = snapshot();
    json meters = json::array();
    for (const TMeterLive& meter : now.Meters) {
        json item{{"meter", meter.Meter},
                  {"last_success",
                   timeOrNull(meter.Last ? std::optional(meter.Last->TimeUtc) : std::nullopt)}};
        // A snapshot taken from the store has no failures or counters to tell, so the keys are
        // left out rather than shown as zeros.
        if (now.Logging) {
            item["last_failure"] = timeOrNull(meter.LastFailure);
            item["failures_in_a_row"] = meter.FailuresInARow;
            item["last_message"] =
                meter.LastMessage.empty() ? json(nullptr) : json(meter.LastMessage);
            item["readings"] = meter.Readings;
            item["errors"] = meter.Errors;
        }
        meters.push_back(std::move(item));
    }
    // The status is constant: it says that the server answers, not that the meters do. "store"
    // tells whether a store is configured, without opening it here.
    json body{{"status", "ok"},
              {"logging", now.Logging},
              {"store", static_cast<bool>(FOptions.OpenStore)},
              {"meters", meters}};
    if (now.Mqtt)
        body["mqtt"] = json{{"online_meters", now.Mqtt->Online},
                            {"queued", now.Mqtt->Queued},
                            {"dropped", now.Mqtt->Dropped}};
    return jsonAnswer(200, body);
}

THttpResponse TApi::metrics(const THttpFields& Query) const
{
    TParameters(Query, {});
    // Put together by hand because jsonAnswer would label the text as JSON.
    THttpResponse answer;
    answer.ContentType = MetricsContentType;
    answer.Body = MetricsText(snapshot());
    answer.Fields = {{"Cache-Control", "no-store"}};
    return answer;
}
