// The JSON API and the Prometheus metrics that lumivar-cli serves, asked as
// the server asks them, from a real store in a temporary folder and from a
// logger's memory fed as the meter readers feed it.
#include "nights/NightAnalysis.h"
#include "nights/NightSummary.h"
#include "output/JsonReading.h"
#include "output/ReadingStore.h"
#include "serve/Api.h"
#include "serve/LiveState.h"
#include "serve/Metrics.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;
using json = nlohmann::json;

// The metrics test below shows which field is which: 00000004 is the protocol, 00000057 the
// feature and the last one, 00003911, the serial number.
const std::string MeterInfo = "i,00000004,00000003,00000057,00003911";
// Differs from the other in the serial number alone, so that the two meters can be told apart by
// it.
const std::string OtherMeterInfo = "i,00000004,00000003,00000057,00000042";

// Builds a meter's reply by cutting the decimal text, not rounding it: 18.73 is written as
// 18.730000 and cut to 18.73, and 12.5 becomes 12.5 with a 0 put before it. Both values need two
// digits before the point, or the fields would come out with other digits.
std::string replyOf(double brightness, double temperature)
{
    std::string mag = std::to_string(brightness).substr(0, 5);
    std::string temp = std::to_string(temperature).substr(0, 4);
    return "r, " + mag + "m,0000000004Hz,0000130978c,0000000.284s, 0" + temp + "C";
}

// Fills a reading from a meter's two replies, the unit information and then the data, so its
// fields come from the parsing code and not from the test. The temperature is fixed at 12.5.
TReading servedReading(const std::string& meter, sys_time<milliseconds> moment,
                       double brightness = 18.73, const std::string& info = MeterInfo)
{
    TReading reading;
    reading.Meter = meter;
    SetReadingUnitInfo(reading, info);
    SetReadingUnitData(reading, replyOf(brightness, 12.5),
                       time_point_cast<system_clock::duration>(moment));
    return reading;
}

// Splits the target at the first question mark into path and query. Without one, the whole target
// is the path and the query stays empty. Escapes such as %zz are left as they are for the API to
// judge.
THttpRequest get(const std::string& target, const std::string& method = "GET")
{
    THttpRequest request;
    request.Method = method;
    const auto question = target.find('?');
    request.Path = target.substr(0, question);
    if (question != std::string::npos)
        request.Query = target.substr(question + 1);
    return request;
}

// A store with two meters' readings, one of them over a night.
class ServedApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto store = OpenReadingStore(StoreFile);
        for (int i = 0; i < 3; ++i)
            Stored.push_back(servedReading("127.0.0.2:10001", utc(2026, 12, 17, 21, i),
                                           18.5 + i / 10.0, OtherMeterInfo));
        // One reading every 5 minutes from 18:00 to 06:00 UTC.
        for (int i = 0; i <= 144; ++i)
            Stored.push_back(
                servedReading("127.0.0.1:10001", utc(2026, 12, 17, 18, 0) + minutes(5 * i), 21.0));
        store->Add(Stored);
    }

    // The options of a server that has a store but no logger. Tests copy them and change what they
    // need.
    TApiOptions storeOptions() const
    {
        TApiOptions options;
        // The function carries its own copy of the path, so it stays usable after the fixture's
        // member would be gone, and it opens the store for reading.
        options.OpenStore = [file = StoreFile] {
            return OpenReadingStore(file, TStoreAccess::Read);
        };
        options.Position = TGeoPosition{40.447, -3.726, 650};
        options.TimeZone = "UTC";
        return options;
    }

    // Comes before StoreFile, whose initialiser asks it for a path.
    TempDir Folder;
    std::string StoreFile = Folder.file("station.db");
    std::vector<TReading> Stored;
};

// Parsing throws on text that is not JSON, which fails the test that asked.
json bodyOf(const THttpResponse& response)
{
    return json::parse(response.Body);
}

TEST_F(ServedApi, RequestsThatMakeNoAnswer)
{
    TApiOptions options = storeOptions();
    // Below the 148 readings stored, so that a request without any filter is refused for its size.
    options.MaxReadings = 100;
    const TApi api(options);
    struct Case {
        std::string Target;
        std::string Method;
        int Status;
        // A part of the expected message, enough to tell which check refused the request.
        std::string InMessage;
    };
    for (const Case& test : {
             Case{"/", "GET", 404, "/api/v1/meters"},
             Case{"/api/v1", "GET", 404, "Nothing is served at /api/v1"},
             Case{"/api/v1/readings/", "GET", 404, "Nothing is served"},
             Case{"/api/v1/meters", "POST", 405, "GET and HEAD"},
             Case{"/metrics", "DELETE", 405, "GET and HEAD"},
             Case{"/api/v1/readings?from=%zz", "GET", 400, "%-escape"},
             Case{"/api/v1/readings?from=yesterday", "GET", 400, "'from' needs a UTC time"},
             Case{"/api/v1/readings?to=2026-13-01", "GET", 400, "'to' needs"},
             Case{"/api/v1/readings?from=2026-12-18&to=2026-12-17", "GET", 400,
                  "'from' must come before 'to'"},
             Case{"/api/v1/readings?from=2026-12-17&from=2026-12-18", "GET", 400, "given twice"},
             Case{"/api/v1/readings?file=/etc/passwd", "GET", 400, "Unknown parameter 'file'"},
             Case{"/api/v1/readings?meter=", "GET", 400, "needs a value"},
             Case{"/api/v1/readings", "GET", 400, "more than 100 readings"},
             Case{"/api/v1/nights?from=17-12-2026", "GET", 400, "evening's date"},
             Case{"/api/v1/nights?from=2026-12-18&to=2026-12-17", "GET", 400, "must not come"},
             Case{"/api/v1/meters?x=1", "GET", 400, "this path takes none"},
             Case{"/metrics?x=1", "GET", 400, "this path takes none"},
         }) {
        SCOPED_TRACE(test.Method + " " + test.Target);
        const THttpResponse response = api.Answer(get(test.Target, test.Method));
        EXPECT_EQ(response.Status, test.Status);
        // Errors are JSON on each path here, also on /metrics, whose good answers are plain text.
        EXPECT_EQ(response.ContentType, "application/json");
        const json body = bodyOf(response);
        ASSERT_TRUE(body.contains("error"));
        EXPECT_NE(body["error"].get<std::string>().find(test.InMessage), std::string::npos)
            << body["error"];
        // HTTP asks that a 405 answer name the methods allowed. The test expects that field
        // second, after one that it does not look at.
        if (test.Status == 405) {
            ASSERT_EQ(response.Fields.size(), 2u);
            EXPECT_EQ(response.Fields[1],
                      (std::pair<std::string, std::string>("Allow", "GET, HEAD")));
        }
    }
}

TEST_F(ServedApi, ReadingsAreTheObjectsOfReadJson)
{
    const TApiOptions options = storeOptions();
    const TApi api(options);
    struct Case {
        std::string Query;
        std::size_t First; // of Stored, in the store's order: meter, then time
        std::size_t Count;
    };
    // The store hands 127.0.0.1 (145 readings) before 127.0.0.2 (3).
    std::vector<TReading> ordered(Stored.begin() + 3, Stored.end());
    ordered.insert(ordered.end(), Stored.begin(), Stored.begin() + 3);
    for (const Case& test : {
             Case{"", 0, 148},
             Case{"meter=127.0.0.2:10001", 145, 3},
             Case{"meter=42", 145, 3},
             Case{"meter=00000042&from=2026-12-17T21:01Z", 146, 2},
             Case{"meter=3911&from=2026-12-17T18:00Z&to=2026-12-17T18:10Z", 0, 2},
             Case{"meter=3911&meter=42&from=2026-12-17T21:01Z&to=2026-12-17T21:05Z", 146, 2},
             Case{"from=2030-01-01", 0, 0},
         }) {
        SCOPED_TRACE(test.Query);
        const THttpResponse response = api.Answer(get("/api/v1/readings?" + test.Query));
        ASSERT_EQ(response.Status, 200) << response.Body;
        const json readings = bodyOf(response)["readings"];
        // Stops here on a wrong count, since the loop below indexes by the expected one.
        ASSERT_EQ(readings.size(), test.Count);
        for (std::size_t i = 0; i < test.Count; ++i)
            EXPECT_EQ(readings[i],
                      json::parse(ReadingJsonText(ordered[test.First + i], options.Position)));
    }
}

// With no logger running, the current state of a meter is taken from its newest stored reading:
// 06:00 on the 18th for one, 21:02 for the other.
TEST_F(ServedApi, MetersAndMetricsOfAStoreAreItsLastReadings)
{
    const TApi api(storeOptions());
    const json meters = bodyOf(api.Answer(get("/api/v1/meters")))["meters"];
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0]["meter"], "127.0.0.1:10001");
    EXPECT_EQ(meters[0]["last_reading"]["time_utc"], "2026-12-18T06:00:00.000Z");
    EXPECT_EQ(meters[1]["meter"], "127.0.0.2:10001");
    EXPECT_EQ(meters[1]["last_reading"]["time_utc"], "2026-12-17T21:02:00.000Z");
    // The third reading of this meter, 18.5 + 2 / 10.
    EXPECT_EQ(meters[1]["last_reading"]["brightness"], 18.7);

    const THttpResponse metrics = api.Answer(get("/metrics"));
    EXPECT_EQ(metrics.Status, 200);
    EXPECT_EQ(metrics.ContentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics.Body.find("lumivar_sky_brightness_mag_per_arcsec2{meter=\"127.0.0.2:10001\","
                                "serial=\"00000042\"} 18.7\n"),
              std::string::npos)
        << metrics.Body;
    // 1797573600 is 2026-12-18 06:00:00 UTC in seconds since 1970, written without decimals
    // because the moment is a whole second.
    EXPECT_NE(metrics.Body.find("lumivar_last_reading_timestamp_seconds{meter=\"127.0.0.1:10001\","
                                "serial=\"00003911\"} 1797573600\n"),
              std::string::npos);
    // A store has no run whose readings a counter could count.
    EXPECT_EQ(metrics.Body.find("_total"), std::string::npos);

    const json health = bodyOf(api.Answer(get("/api/v1/health")));
    EXPECT_EQ(health["status"], "ok");
    // False because the options have no live state, while the store counts as present since they
    // can open one.
    EXPECT_EQ(health["logging"], false);
    EXPECT_EQ(health["store"], true);
    EXPECT_EQ(health["meters"][1]["last_success"], "2026-12-17T21:02:00.000Z");
}

TEST_F(ServedApi, NightsAreThoseOfTheNightsAnalysis)
{
    const TApiOptions options = storeOptions();
    std::vector<TNightSample> samples;
    for (const TReading& reading : Stored)
        if (reading.Serial == "00003911")
            samples.push_back({reading.TimeUtc, reading.Brightness});
    // The expected night comes from running the analysis directly on the readings of one serial
    // number, so the test checks how the API selects and hands on data, not the astronomy.
    const auto expected =
        SummariseNights(AnalyseReadings(samples, *options.Position), *options.Position,
                        TTimeZone::FromName("UTC"), "00003911");
    // One night is expected, as the twelve hours run from one evening to the next morning; the
    // element is used below.
    ASSERT_EQ(expected.size(), 1u);

    const TApi api(options);
    // The same night is found by serial number and by name. Here both dates count, unlike the end
    // time of a readings request: from and to on the 17th still give that evening's night.
    for (const std::string query :
         {"meter=3911", "meter=127.0.0.1:10001&from=2026-12-17&to=2026-12-17"}) {
        SCOPED_TRACE(query);
        const THttpResponse response = api.Answer(get("/api/v1/nights?" + query));
        ASSERT_EQ(response.Status, 200) << response.Body;
        const json nights = bodyOf(response)["nights"];
        ASSERT_EQ(nights.size(), 1u);
        // Both sides are parsed objects, so the order of keys and the spacing do not matter.
        EXPECT_EQ(nights[0], json::parse(NightSummaryJson(expected[0]).dump()));
    }
    // A night belongs to the date of its evening. The one stored began on the 17th, so it is left
    // out although its readings run into the 18th.
    EXPECT_EQ(bodyOf(api.Answer(get("/api/v1/nights?from=2026-12-18")))["nights"].size(), 0u);

    TApiOptions noSite = options;
    // Nights cannot be worked out without the site's position. The answer is a 400 that names the
    // options which give it.
    noSite.Position.reset();
    const THttpResponse unknown = TApi(noSite).Answer(get("/api/v1/nights"));
    EXPECT_EQ(unknown.Status, 400);
    EXPECT_NE(bodyOf(unknown)["error"].get<std::string>().find("--lat and --lon"),
              std::string::npos);
}

TEST_F(ServedApi, AStoreThatCannotBeReadIsNamedOnlyInTheLog)
{
    TApiOptions options = storeOptions();
    const std::string missing = Folder.file("gone.db");
    // Opening a file that is not there for reading has to fail. If it made an empty store instead,
    // the answer would be a good one with no readings.
    options.OpenStore = [missing] { return OpenReadingStore(missing, TStoreAccess::Read); };
    std::vector<std::string> logged;
    options.Log = [&logged](const std::string& line) { logged.push_back(line); };
    const THttpResponse response = TApi(options).Answer(get("/api/v1/readings"));
    EXPECT_EQ(response.Status, 503);
    // The client learns that the store is unavailable but not its path, which goes to the log for
    // the operator.
    EXPECT_EQ(response.Body.find("gone.db"), std::string::npos);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("gone.db"), std::string::npos);
}

// A sink that keeps what reaches it, as the logger's outputs would.
class KeptCalls : public TReadingSink {
public:
    void ReadingTaken(const TReading& Reading) override { Taken.push_back(Reading.Meter); }
    void ReadingFailed(const std::string& Meter, const std::string& Text) override
    {
        Failed.push_back(Meter + ": " + Text);
    }
    void ReadingEnded() override { ++Ended; }

    std::vector<std::string> Taken;
    std::vector<std::string> Failed;
    int Ended = 0;
};

TEST(LiveState, NotesEachMeterAndHandsEverythingOn)
{
    KeptCalls next;
    // The meters are named up front, so each has its place in a snapshot, in this order, before
    // anything has been heard from it.
    TLiveState live({"127.0.0.1:10001", "/dev/ttyUSB0"});
    // Gives a sink that notes each call for the snapshots and passes it on to next. The calls
    // below go into it as a logger's would.
    TReadingSink& sink = live.Over(next);
    sink.ReadingFailed("/dev/ttyUSB0", "The meter did not answer.");
    sink.ReadingEnded();
    sink.ReadingTaken(servedReading("127.0.0.1:10001", utc(2026, 12, 17, 21, 0), 20.1));
    sink.ReadingEnded();
    sink.ReadingFailed("/dev/ttyUSB0", "The meter did not answer again.");
    sink.ReadingFailed("127.0.0.1:10001", "Connection refused.");
    // A good reading after a failure clears the run of failures and the message but not the total:
    // this meter ends with 0 in a row, an empty message, 2 readings and 1 error.
    sink.ReadingTaken(servedReading("127.0.0.1:10001", utc(2026, 12, 17, 21, 5), 20.2));
    // The numbers come from a function, so they can be asked for when they are needed. In order
    // they are meters online, readings queued and readings dropped, as the health answer below
    // shows.
    live.SetMqtt([] { return TMqttLive{1, 7, 2}; });

    EXPECT_EQ(next.Taken, (std::vector<std::string>{"127.0.0.1:10001", "127.0.0.1:10001"}));
    EXPECT_EQ(next.Failed.size(), 3u);
    EXPECT_EQ(next.Ended, 2);

    const TLiveSnapshot snapshot = live.Snapshot();
    // True here without a setting of its own, as a live state belongs to a running logger.
    EXPECT_TRUE(snapshot.Logging);
    ASSERT_EQ(snapshot.Meters.size(), 2u);
    const TMeterLive& network = snapshot.Meters[0];
    EXPECT_EQ(network.Meter, "127.0.0.1:10001");
    ASSERT_TRUE(network.Last);
    EXPECT_EQ(network.Last->TimeUtc, utc(2026, 12, 17, 21, 5));
    EXPECT_EQ(network.FailuresInARow, 0);
    EXPECT_EQ(network.LastMessage, "");
    EXPECT_EQ(network.Readings, 2u);
    EXPECT_EQ(network.Errors, 1u);
    const TMeterLive& serial = snapshot.Meters[1];
    EXPECT_FALSE(serial.Last);
    EXPECT_TRUE(serial.LastFailure);
    // The other meter's successful reading came between these two failures and must not break the
    // run: each meter is counted on its own.
    EXPECT_EQ(serial.FailuresInARow, 2);
    EXPECT_EQ(serial.LastMessage, "The meter did not answer again.");
    ASSERT_TRUE(snapshot.Mqtt);
    EXPECT_EQ(snapshot.Mqtt->Queued, 7u);

    TApiOptions options;
    // Holds a reference, so the live state has to outlive the API made from these options.
    options.Live = [&live] { return live.Snapshot(); };
    const TApi api(options);
    const json health = json::parse(api.Answer(get("/api/v1/health")).Body);
    EXPECT_EQ(health["logging"], true);
    EXPECT_EQ(health["store"], false);
    // The moment of the failure comes from the clock when the sink was called, so the expected
    // text takes it from the snapshot. A meter without a reading shows null for its last success.
    EXPECT_EQ(health["meters"][1], json::parse(R"({"meter": "/dev/ttyUSB0", "last_success": null,
                 "last_failure": ")" + isoUtcText(*serial.LastFailure) +
                                               R"(", "failures_in_a_row": 2,
                 "last_message": "The meter did not answer again.", "readings": 0,
                 "errors": 2})"));
    EXPECT_EQ(health["mqtt"], json::parse(R"({"online_meters": 1, "queued": 7, "dropped": 2})"));
    const json meters = json::parse(api.Answer(get("/api/v1/meters")).Body)["meters"];
    EXPECT_EQ(meters[0]["last_reading"], json::parse(ReadingJsonText(*network.Last)));
    // A meter that has not been read is still listed, with null in place of a reading.
    EXPECT_EQ(meters[1]["last_reading"], nullptr);
    const THttpResponse readings = api.Answer(get("/api/v1/readings"));
    // A logger without a store has just the last readings in memory, so a request for stored ones
    // is refused with the option that would give it a store.
    EXPECT_EQ(readings.Status, 400);
    EXPECT_NE(readings.Body.find("--db"), std::string::npos);
}

// Readers report from their threads while clients take snapshots: each
// snapshot is whole (ThreadSanitizer checks the rest).
TEST(LiveState, ReadersAndClientsAtOnce)
{
    KeptCalls next;
    TLiveState live({"a", "b"});
    // The calls from this thread go through the sink and on to next, while the client thread takes
    // snapshots and does not touch next.
    TReadingSink& sink = live.Over(next);
    std::atomic<bool> done = false;
    std::thread client([&] {
        while (!done) {
            const TLiveSnapshot snapshot = live.Snapshot();
            // A failed ASSERT ends the client's function only, while the main thread goes on with
            // its loop. Both meters must be there from the first snapshot on, before any reading.
            ASSERT_EQ(snapshot.Meters.size(), 2u);
            EXPECT_EQ(snapshot.Meters[0].Meter, "a");
            (void)MetricsText(snapshot);
        }
    });
    for (int i = 0; i < 500; ++i) {
        sink.ReadingTaken(servedReading("a", utc(2026, 12, 17, 21, 0) + seconds(i)));
        sink.ReadingFailed("b", "silent");
    }
    // The client loops until this is set, and it must be joined before live goes out of scope,
    // since it uses it by reference.
    done = true;
    client.join();
    const TLiveSnapshot snapshot = live.Snapshot();
    // No report may be lost to a snapshot taken at the same time, so each of the 500 rounds counts
    // once for each meter.
    EXPECT_EQ(snapshot.Meters[0].Readings, 500u);
    EXPECT_EQ(snapshot.Meters[1].Errors, 500u);
}

TEST(Metrics, LabelValuesAreEscaped)
{
    struct Case {
        std::string Text;
        std::string Written;
    };
    // Backslash, double quote and line feed are escaped; tab and carriage return pass as they are.
    // Bytes that are not valid UTF-8 become U+FFFD, written EF BF BD, one for each byte: the cut
    // sequence E2 82 gives two and the surrogate ED A0 80 three. The literals with \xFF are split
    // because a hex escape would otherwise take in the b that follows.
    for (const Case& test : {
             Case{"127.0.0.1:10001", "127.0.0.1:10001"},
             Case{R"(C:\meters)", R"(C:\\meters)"},
             Case{R"(say "hi")", R"(say \"hi\")"},
             Case{"two\nlines", R"(two\nlines)"},
             Case{"tab\tand\rreturn", "tab\tand\rreturn"},
             Case{"Montse\xC3\xB1", "Montse\xC3\xB1"},
             Case{"bad\xFF"
                  "byte",
                  "bad\xEF\xBF\xBD"
                  "byte"},
             Case{"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"\\\"\n", R"(\\\"\n)"},
         }) {
        SCOPED_TRACE(test.Text);
        EXPECT_EQ(MetricsLabelValue(test.Text), test.Written);
    }
}

TEST(Metrics, ALoggersFamilies)
{
    // The snapshot is filled by hand, so the text depends on nothing but these values and can be
    // compared whole.
    TLiveSnapshot snapshot;
    snapshot.Logging = true;
    TMeterLive read{"127.0.0.1:10001"};
    // The quarter of a second shows up as the .25 at the end of the timestamp below, so fractions
    // are kept.
    read.Last =
        servedReading("127.0.0.1:10001", utc(2026, 12, 17, 21, 0) + milliseconds(250), 20.25);
    // Replaces the model from the meter's information with one that has quotes and a line feed, to
    // see that labels are escaped in the full text as well.
    read.Last->Model = "LE \"2\"\nnew";
    read.Readings = 12;
    read.Errors = 1;
    // A meter that has not been read has no values to show, so it is missing from the gauges and
    // the information. It does appear in both counters, with an empty serial number.
    TMeterLive silent{"/dev/ttyUSB0"};
    silent.Errors = 3;
    silent.FailuresInARow = 3;
    snapshot.Meters = {read, silent};
    // Just the 5 queued readings reach the text; the other two numbers have no family in it.
    snapshot.Mqtt = TMqttLive{0, 5, 0};
    // The whole text is fixed here: the order of the families, one HELP and one TYPE line before
    // the samples of each, and the meters in the order of the snapshot. A change to any wording or
    // name has to be made here too.
    const std::string expected =
        "# HELP lumivar_sky_brightness_mag_per_arcsec2 Sky brightness of the meter's last "
        "reading, in magnitudes per square arc second (darker is larger).\n"
        "# TYPE lumivar_sky_brightness_mag_per_arcsec2 gauge\n"
        "lumivar_sky_brightness_mag_per_arcsec2{meter=\"127.0.0.1:10001\",serial=\"00003911\"} "
        "20.25\n"
        "# HELP lumivar_sensor_temperature_celsius Temperature of the meter's sensor at its last "
        "reading.\n"
        "# TYPE lumivar_sensor_temperature_celsius gauge\n"
        "lumivar_sensor_temperature_celsius{meter=\"127.0.0.1:10001\",serial=\"00003911\"} 12.5\n"
        "# HELP lumivar_last_reading_timestamp_seconds UTC time of the meter's last reading, in "
        "seconds since 1970.\n"
        "# TYPE lumivar_last_reading_timestamp_seconds gauge\n"
        "lumivar_last_reading_timestamp_seconds{meter=\"127.0.0.1:10001\",serial=\"00003911\"} "
        "1797541200.25\n"
        "# HELP lumivar_readings_total Readings taken from the meter since the logger started.\n"
        "# TYPE lumivar_readings_total counter\n"
        "lumivar_readings_total{meter=\"127.0.0.1:10001\",serial=\"00003911\"} 12\n"
        "lumivar_readings_total{meter=\"/dev/ttyUSB0\",serial=\"\"} 0\n"
        "# HELP lumivar_read_errors_total Readings of the meter that failed since the logger "
        "started.\n"
        "# TYPE lumivar_read_errors_total counter\n"
        "lumivar_read_errors_total{meter=\"127.0.0.1:10001\",serial=\"00003911\"} 1\n"
        "lumivar_read_errors_total{meter=\"/dev/ttyUSB0\",serial=\"\"} 3\n"
        "# HELP lumivar_meter_info The meter's unit information as it sent it; the value is "
        "always 1.\n"
        "# TYPE lumivar_meter_info gauge\n"
        "lumivar_meter_info{meter=\"127.0.0.1:10001\",serial=\"00003911\",model=\"LE "
        "\\\"2\\\"\\nnew\",feature=\"00000057\",protocol=\"00000004\"} 1\n"
        "# HELP lumivar_mqtt_queued_readings Readings waiting in the queue for the MQTT broker.\n"
        "# TYPE lumivar_mqtt_queued_readings gauge\n"
        "lumivar_mqtt_queued_readings 5\n";
    EXPECT_EQ(MetricsText(snapshot), expected);
    // With nothing to report, a family's heading lines are left out along with its samples.
    EXPECT_EQ(MetricsText(TLiveSnapshot{}), "");
}

} // namespace
