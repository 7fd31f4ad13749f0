// lumivar-cli serve and log --http: the JSON API and the metrics, asked over
// HTTP on loopback as a browser, a script or Prometheus asks them, compared
// with what read --json, export and the log itself print.
#include "output/JsonReading.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "tests/cli/CliTest.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The port of the address that the program says it serves on.
int servedPort(TChildProcess& program)
{
    // The program is started with port 0 and so picks a free one; its message is where the test
    // learns which.
    static const std::regex served(R"(serving http://127\.0\.0\.1:(\d+)/)");
    std::smatch match;
    std::string err;
    program.waitForOutput(
        [&](const std::string&, const std::string& text) {
            // The text is copied because the match keeps iterators into the string it was made
            // from, and the capture is read after the callback has returned.
            err = text;
            return std::regex_search(err, match, served);
        },
        60s);
    // A match is missing when the time ran out or the program ended early. Throwing shows the
    // program's own message and keeps a test from going on without a port.
    if (match.empty())
        throw std::runtime_error("the program does not serve: " + program.err());
    return std::stoi(match[1]);
}

// The whole lines of a text that may still grow, each a JSON object.
std::vector<Json> jsonLines(const std::string& text)
{
    std::vector<Json> lines;
    // The text is cut after its last line end, so a line still being written is not parsed. With
    // no line end at all, rfind gives npos, adding 1 wraps it to 0, and the result is empty.
    for (const std::string& line : linesOf(text.substr(0, text.rfind('\n') + 1)))
        if (!line.empty())
            lines.push_back(Json::parse(line));
    return lines;
}

// The value of the series of a metrics text whose name and labels are
// given, as written; nothing when it is not there.
std::optional<std::string> seriesValue(const std::string& metrics, const std::string& series)
{
    // The blank after the series is part of what is compared, so a series whose name merely begins
    // the same does not match. The value is returned as text, which lets a test check how it is
    // written.
    for (const std::string& line : linesOf(metrics))
        if (line.rfind(series + " ", 0) == 0)
            return line.substr(series.size() + 1);
    return std::nullopt;
}

// Checks a metrics text with Prometheus' own promtool; empty when it passes,
// or when promtool is not installed (*missing is then set).
std::string promtoolProblems(const TempDir& dir, const std::string& metrics, bool* missing)
{
    *missing = ::access("/usr/bin/promtool", X_OK) != 0;
    // An empty result alone does not say whether the check passed or was not made, so the caller
    // has to look at *missing.
    if (*missing)
        return {};
    const std::string file = dir.file("scraped.txt");
    writeWholeFile(file, metrics);
    // A shell is used because promtool reads the metrics from its standard input, here redirected
    // from the file.
    const TRunResult result =
        runProgram({"/bin/sh", "-c", "/usr/bin/promtool check metrics < '" + file + "'"});
    return result.Status == 0 ? std::string() : result.Out + result.Err;
}

class CliServe : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        // The store handle goes out of scope when SetUp ends, before a test starts a program on
        // the same store.
        const auto store = OpenReadingStore(Db);
        // The first meter has readings from 21:00 to 21:20, from 19.5 up to 19.9; the second from
        // 22:00 to 22:04, from 17.25 up to 21.25. Differing values and times let a test tell which
        // reading came back.
        for (int i = 0; i < 5; ++i) {
            store->Add(storedReading("127.0.0.1:10001", 3911, utc(2026, 12, 17, 21, 5 * i),
                                     19.5 + i / 10.0));
            store->Add(storedReading("/dev/ttyUSB0", 4001, utc(2026, 12, 17, 22, i), 17.25 + i));
        }
    }

    std::unique_ptr<TChildProcess> serve(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"serve", "--db", Db, "--http", "0"};
        args.insert(args.end(), more.begin(), more.end());
        // A configuration folder inside the test's own keeps the settings of the user out of the
        // run.
        auto program = startCli(args, {{"XDG_CONFIG_HOME", Dir.file("config")}});
        // This waits until the program says that it serves, so requests may follow as soon as
        // serve() returns.
        Port = servedPort(*program);
        return program;
    }

    // The export command reads the same store and gives the readings that the server's answers are
    // compared with.
    std::vector<Json> exported(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"export", "--db", Db, "--format", "jsonl"};
        args.insert(args.end(), more.begin(), more.end());
        const TRunResult result = runCli(args, {{"XDG_CONFIG_HOME", Dir.file("config")}});
        EXPECT_EQ(result.Status, 0) << result.Err;
        return jsonLines(result.Out);
    }

    // Store has to come first, because Dir and Db are initialised from it.
    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    std::string Db = Store.name();
    int Port = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, CliServe, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// What the server does whatever its store: once, with an SQLite store.
class CliServeHttp : public CliServe {};

INSTANTIATE_TEST_SUITE_P(Stores, CliServeHttp, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

TEST_P(CliServe, ReadingsAndMetersAreThoseOfExport)
{
    const auto program = serve();
    struct Case {
        std::string Query;
        std::vector<std::string> Export;
    };
    // Each query is paired with the export options that mean the same, so both ways must choose
    // the same readings, the ends of the time range included.
    for (const Case& test : {
             Case{"", {}},
             Case{"?meter=4001", {"--meter", "4001"}},
             Case{"?meter=127.0.0.1:10001&from=2026-12-17T21:10Z&to=2026-12-17T21:20Z",
                  {"--meter", "127.0.0.1:10001", "--from", "2026-12-17T21:10Z", "--to",
                   "2026-12-17T21:20Z"}},
         }) {
        SCOPED_TRACE(test.Query);
        const THttpAnswer answer = httpGet(Port, "/api/v1/readings" + test.Query);
        ASSERT_EQ(answer.Status, 200) << answer.Body;
        EXPECT_EQ(answer.field("Content-Type"), "application/json");
        const std::vector<Json> expected = exported(test.Export);
        // Two empty lists would be equal, so the comparison below means something only when export
        // found readings.
        EXPECT_FALSE(expected.empty());
        // Arrays are compared element by element, so the order of the readings has to agree as
        // well as their content.
        EXPECT_EQ(Json::parse(answer.Body)["readings"], Json(expected));
    }

    const Json meters = Json::parse(httpGet(Port, "/api/v1/meters").Body)["meters"];
    ASSERT_EQ(meters.size(), 2u);
    // The Ethernet meter was added to the store first, yet the serial one is expected at the
    // front: the list does not follow the order of adding.
    EXPECT_EQ(meters[0]["meter"], "/dev/ttyUSB0");
    EXPECT_EQ(meters[0]["last_reading"], exported({"--meter", "4001"}).back());
    EXPECT_EQ(meters[1]["last_reading"], exported({"--meter", "3911"}).back());

    const THttpAnswer metrics = httpGet(Port, "/metrics");
    EXPECT_EQ(metrics.Status, 200);
    EXPECT_EQ(metrics.field("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // 21.25 is the last of the second meter's readings, 17.25 + 4.
    EXPECT_EQ(seriesValue(metrics.Body, "lumivar_sky_brightness_mag_per_arcsec2{meter=\"/dev/"
                                        "ttyUSB0\",serial=\"00004001\"}"),
              "21.25");
    bool missing = false;
    // Without promtool the result is empty and this passes; the other checks of the test stand
    // without it.
    EXPECT_EQ(promtoolProblems(Dir, metrics.Body, &missing), "") << metrics.Body;

    // HEAD: the same head, no body.
    const THttpAnswer head = httpRequest(Port, "HEAD", "/api/v1/meters");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");

    program->signal(SIGTERM);
    // Being told to stop is a normal end, so the status must be 0 and not that of a killed
    // process.
    EXPECT_EQ(program->wait(30s), 0) << program->err();
}

TEST_P(CliServeHttp, AnswersWhatMakesNoRequest)
{
    const auto program = serve();
    struct Case {
        std::string Method;
        std::string Target;
        int Status;
    };
    // An unknown path gives 404, a known path with another method 405, and a bad parameter 400. A
    // parameter the API does not have is refused, not ignored. The last case asks for nights with
    // neither a meter nor a site.
    for (const Case& test : {Case{"GET", "/index.html", 404}, Case{"GET", "/api/v2/meters", 404},
                             Case{"POST", "/api/v1/meters", 405}, Case{"PUT", "/metrics", 405},
                             Case{"GET", "/api/v1/readings?from=soon", 400},
                             Case{"GET", "/api/v1/readings?db=/etc/passwd", 400},
                             Case{"GET", "/api/v1/nights", 400}}) {
        SCOPED_TRACE(test.Method + " " + test.Target);
        const THttpAnswer answer = httpRequest(Port, test.Method, test.Target);
        EXPECT_EQ(answer.Status, test.Status);
        // Errors are JSON objects too, so a client can parse each answer in the same way.
        EXPECT_TRUE(Json::parse(answer.Body).contains("error")) << answer.Body;
    }

    // A header of a megabyte is refused and harms no one after it.
    {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Receiving gives up after 10 seconds, so a server that neither answers nor closes cannot
        // hang the test.
        timeval wait{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The filler alone is 1048576 bytes. MSG_NOSIGNAL is needed below because writing to a
        // connection the server has closed would otherwise raise SIGPIPE and end the test program.
        const std::string request =
            "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') +
            "\r\n\r\n";
        // The server may close before it has read it all.
        (void)::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        // The buffer is zeroed and its last byte is not offered to recv, so the text is terminated
        // however much arrives.
        char head[64] = {};
        const auto got = ::recv(client, head, sizeof head - 1, 0);
        ::close(client);
        // A server that closes with data still unread may reset the connection and lose its
        // answer, so no answer is accepted. If one arrives, it must be 431, the status for header
        // fields that are too large.
        if (got > 0) {
            EXPECT_EQ(std::string(head).substr(0, 12), "HTTP/1.1 431");
        }
    }
    // A new connection must be served as usual after the refused one.
    EXPECT_EQ(httpGet(Port, "/api/v1/health").Status, 200);

    // Ctrl+C sends this signal; it must end the server as cleanly as SIGTERM does.
    program->signal(SIGINT);
    EXPECT_EQ(program->wait(30s), 0) << program->err();
}

TEST_P(CliServe, NightsWithTheSiteOfTheOptions)
{
    const auto program = serve({"--lat", "40.447", "--lon", "-3.726", "--tz", "Europe/Madrid"});
    const THttpAnswer answer = httpGet(Port, "/api/v1/nights?meter=3911");
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    // The command gets the same meter, place and time zone as the server, so any difference lies
    // in how the two work out or write the nights.
    const TRunResult nights =
        runCli({"nights", "--db", Db, "--meter", "3911", "--lat", "40.447", "--lon", "-3.726",
                "--tz", "Europe/Madrid", "--format", "json"},
               {{"XDG_CONFIG_HOME", Dir.file("config")}});
    ASSERT_EQ(nights.Status, 0) << nights.Err;
    EXPECT_EQ(Json::parse(answer.Body)["nights"], Json::parse(nights.Out));
}

TEST_P(CliServeHttp, ArgumentsThatMakeNoServer)
{
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string InMessage;
    };
    // Wrong or missing arguments give 2. A store that is not there gives 1, as the arguments
    // themselves are in order.
    for (const Case& test : {
             Case{{"serve", "--db", Db, "--http", "localhost:80"}, 2, "--http: "},
             Case{{"serve", "--db", Db}, 2, "--http is required"},
             Case{{"serve", "--http", "0"}, 2, "--db is required"},
             Case{{"serve", "--db", Dir.file("none.db"), "--http", "0"}, 1, "none.db"},
             Case{{"log", "127.0.0.1:1", "--every", "1s", "--http", "99999"}, 2, "--http: "},
         }) {
        SCOPED_TRACE(test.Args[0] + " " + test.Args.back());
        const TRunResult result = runCli(test.Args);
        EXPECT_EQ(result.Status, test.Status);
        EXPECT_NE(result.Err.find(test.InMessage), std::string::npos) << result.Err;
    }
}

// The logger's memory: the last reading through the API and the metrics is
// the one the log wrote, with the meter's health.
TEST(CliLogHttp, ServesTheLastReadingTheLogWrote)
{
    TempDir dir;
    TSimProgram sim({});
    // Two meters are logged: the simulator, and port 1 on loopback, which is meant to fail. The
    // readings go to standard output, where the test compares them, and the address served is read
    // from the error output.
    const auto log =
        startCli({"log", sim.address(), "127.0.0.1:1", "--every", "1s", "--jsonl", "-", "--db",
                  dir.file("station.db"), "--db-queue", dir.file("queue.db"), "--http", "0"},
                 {{"XDG_CONFIG_HOME", dir.file("config")}});
    const int port = servedPort(*log);
    ASSERT_TRUE(log->waitForOutput(
        [](const std::string& out, const std::string&) { return linesOf(out).size() >= 2; }, 60s));

    const Json meters = Json::parse(httpGet(port, "/api/v1/meters").Body)["meters"];
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0]["meter"], sim.address());
    // The API is asked first and the log's output read afterwards. Readings keep coming each
    // second, so the line is found by its time and not taken from the end.
    const Json last = meters[0]["last_reading"];
    ASSERT_TRUE(last.is_object()) << meters;
    std::vector<Json> written;
    for (const Json& line : jsonLines(log->out()))
        if (line["time_utc"] == last["time_utc"])
            written.push_back(line);
    // Exactly one line may have that time; two would mean that a reading was logged twice.
    ASSERT_EQ(written.size(), 1u) << last;
    EXPECT_EQ(last, written[0]);
    EXPECT_EQ(meters[1]["meter"], "127.0.0.1:1");
    // A meter that has not yet been read is listed all the same, with null for its reading.
    EXPECT_EQ(meters[1]["last_reading"], nullptr);

    // Two logged lines from the simulator do not prove that the other meter has already failed, so
    // this is waited for.
    ASSERT_TRUE(eventually([&] {
        const Json health = Json::parse(httpGet(port, "/api/v1/health").Body);
        return health["meters"][1]["failures_in_a_row"].get<int>() >= 1;
    }));
    const Json health = Json::parse(httpGet(port, "/api/v1/health").Body);
    EXPECT_EQ(health["logging"], true);
    EXPECT_EQ(health["meters"][0]["failures_in_a_row"], 0);
    EXPECT_TRUE(health["meters"][1]["last_message"].is_string());

    const std::string metrics = httpGet(port, "/metrics").Body;
    const std::string labels =
        "{meter=\"" + sim.address() + "\",serial=\"" + last["serial"].get<std::string>() + "\"}";
    // The logger may have taken another reading since the JSON was fetched, so the metrics are
    // matched through their own time stamp and not through last.
    const auto stamp = seriesValue(metrics, "lumivar_last_reading_timestamp_seconds" + labels);
    ASSERT_TRUE(stamp) << metrics;
    std::vector<Json> stamped;
    for (const Json& line : jsonLines(log->out())) {
        TUtcTime moment{};
        ASSERT_TRUE(isoTextToTime(line["time_utc"].get<std::string>(), moment));
        // The time counts milliseconds and the metric seconds, so 1700000000123 becomes
        // 1700000000.123. Both sides are compared as text, formatted by floatToStr.
        if (floatToStr(static_cast<double>(moment.time_since_epoch().count()) / 1000) == *stamp)
            stamped.push_back(line);
    }
    ASSERT_EQ(stamped.size(), 1u) << *stamp;
    EXPECT_EQ(seriesValue(metrics, "lumivar_sky_brightness_mag_per_arcsec2" + labels),
              floatToStr(stamped[0]["brightness"].get<double>()));
    EXPECT_EQ(seriesValue(metrics, "lumivar_sensor_temperature_celsius" + labels),
              floatToStr(stamped[0]["temperature"].get<double>()));
    const auto readings = seriesValue(metrics, "lumivar_readings_total" + labels);
    ASSERT_TRUE(readings);
    EXPECT_GE(std::stoi(*readings), 1);
    // No serial number is known for a meter that never answered, so that label is empty, but the
    // series is still there.
    EXPECT_TRUE(
        seriesValue(metrics, "lumivar_read_errors_total{meter=\"127.0.0.1:1\",serial=\"\"}"));
    // Whether promtool was missing is kept for the end: skipping here would leave the store and
    // the shutdown untested.
    bool missing = false;
    EXPECT_EQ(promtoolProblems(dir, metrics, &missing), "") << metrics;

    // With --db, the store's readings too.
    ASSERT_TRUE(eventually([&] {
        // Readings may reach the store later than the output, so the request is repeated until one
        // is there.
        const Json stored = Json::parse(httpGet(port, "/api/v1/readings").Body)["readings"];
        return !stored.empty();
    }));

    log->signal(SIGTERM);
    EXPECT_EQ(log->wait(30s), 0) << log->err();
    if (missing)
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package): the metrics "
                        "were not checked with it.";
}

// A free loopback port: bound to port 0 and let go, for a program that
// cannot be asked to choose one itself.
int freePort()
{
    // The port in the address stays 0, which asks the system to choose one. getsockname then
    // writes the chosen port back into the address, in network byte order.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A real Prometheus scrapes the logger and holds its last reading.
TEST(CliLogHttp, PrometheusScrapesTheLogger)
{
    const std::string prometheus = "/usr/bin/prometheus";
    // The test is skipped before anything is started, since without the program there is nothing
    // to check.
    if (::access(prometheus.c_str(), X_OK) != 0)
        GTEST_SKIP() << "Prometheus is not installed (Debian's prometheus package).";
    TempDir dir;
    TSimProgram sim({});
    const auto log =
        startCli({"log", sim.address(), "--every", "1s", "--jsonl", "-", "--http", "0"},
                 {{"XDG_CONFIG_HOME", dir.file("config")}});
    // The port must be known before the configuration is written, as it goes into the scrape
    // target.
    const int port = servedPort(*log);
    // Scraping each second, in place of the far longer default, keeps the wait short. The
    // indentation in the strings is part of the YAML.
    writeWholeFile(dir.file("prometheus.yml"),
                   "global:\n  scrape_interval: 1s\n"
                   "scrape_configs:\n  - job_name: lumivar\n    static_configs:\n"
                   "      - targets: [\"127.0.0.1:" +
                       std::to_string(port) + "\"]\n");
    const int webPort = freePort();
    // Its data goes into the temporary folder and it listens on loopback, so nothing is left
    // behind or offered to the network.
    TChildProcess server({prometheus, "--config.file=" + dir.file("prometheus.yml"),
                          "--storage.tsdb.path=" + dir.file("data"),
                          "--web.listen-address=127.0.0.1:" + std::to_string(webPort)});
    Json result;
    ASSERT_TRUE(eventually(
        [&] {
            // Until Prometheus listens, the request throws; that counts as not yet, and
            // eventually() tries again.
            try {
                const THttpAnswer answer =
                    httpGet(webPort, "/api/v1/query?query=lumivar_sky_brightness_mag_per_arcsec2");
                if (answer.Status != 200)
                    return false;
                result = Json::parse(answer.Body)["data"]["result"];
                // The query succeeds with an empty result before the first scrape, so a status of
                // 200 is not enough.
                return !result.empty();
            } catch (const std::exception&) {
                return false;
            }
        },
        90s))
        << server.err();
    // One meter is logged, so there must be one series.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["metric"]["meter"], sim.address());
    EXPECT_EQ(result[0]["metric"]["job"], "lumivar");
    // Prometheus gives a sample as a pair of the time and the value, the value as a string; index
    // 1 is the value.
    const double scraped = strToFloat(result[0]["value"][1].get<std::string>());
    bool logged = false;
    // Readings go on while Prometheus scrapes, so the value may belong to any line logged so far.
    // It must equal one exactly, which shows that no digits were lost on the way.
    for (const Json& line : jsonLines(log->out()))
        logged = logged || line["brightness"].get<double>() == scraped;
    EXPECT_TRUE(logged) << scraped;
    log->signal(SIGTERM);
    EXPECT_EQ(log->wait(30s), 0) << log->err();
}

} // namespace
