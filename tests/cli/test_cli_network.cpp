// A network's store on a real PostgreSQL server and its collectors behind a
// real Mosquitto broker: a server away for a few ticks, collectors that
// share the readings (one stopped, one killed), passwords only from their
// files and the environment, TLS when offered and the server verified.
#include "output/JsonReading.h"
#include "output/ReadingStore.h"
#include "tests/cli/CliTest.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sqmsim::LeOptions;
using sqmsim::LeSimulator;
using sqmsim::MeterSettings;

// The readings in the store's table; none while it has none.
std::size_t rowsIn(const std::string& uri)
{
    try {
        return std::stoul(TestStore::queryOf(uri, "SELECT count(*) FROM readings"));
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<std::string> storedTexts(const std::string& uri)
{
    std::vector<std::string> texts;
    for (const TReading& reading : OpenReadingStore(uri, TStoreAccess::Read)->Readings())
        texts.push_back(ReadingJsonText(reading));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// How many readings a collector's run says it stored.
std::size_t tookOf(const std::string& err)
{
    static const std::regex took(R"(took (\d+) readings in this run)");
    std::smatch match;
    return std::regex_search(err, match, took) ? std::stoul(match[1]) : 0;
}

// The server stopped as an administrator does while the logger runs: the
// readings of those ticks wait in the logger's queue and go in when it is
// back, and the table holds every reading once, in the order of time.
TEST(CliNetwork, TheServerAwayForAFewTicksLosesNoReading)
{
    TestPostgres server;
    const std::string uri = server.uri(server.newDatabase());
    MeterSettings settings;
    settings.Serial = 3911;
    LeSimulator meter(settings);
    TempDir dir;
    const std::string lines = dir.file("readings.jsonl");
    auto logger = startCli({"log", address(meter), "--every", "1s", "--count", "15", "--db", uri,
                            "--db-queue", dir.file("queue.db"), "--jsonl", lines});
    ASSERT_TRUE(eventually([&] { return rowsIn(uri) >= 2; })) << logger->err();

    server.stop();
    ASSERT_TRUE(logger->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("Readings wait in the store's queue") != std::string::npos;
        },
        60s))
        << logger->err();
    std::this_thread::sleep_for(3s);
    server.start();
    EXPECT_EQ(logger->wait(60s), 0) << logger->err();
    EXPECT_NE(logger->err().find("takes readings again"), std::string::npos) << logger->err();

    std::vector<std::string> expected = linesOf(readWholeFile(lines));
    ASSERT_EQ(expected.size(), 15u);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedTexts(uri), expected);
    EXPECT_EQ(TestStore::queryOf(uri, "SELECT count(DISTINCT time_utc) FROM readings"), "15");
    EXPECT_EQ(TestStore::queryOf(uri, "SELECT bool_and(later) FROM (SELECT time_utc > "
                                      "lag(time_utc) OVER (ORDER BY id) AS later FROM readings) "
                                      "AS ordered"),
              "t");
}

// Two collectors of one share group behind the broker, three loggers
// publishing: the broker hands each reading to one of them. One that stops
// takes its share back, so that the other gets every reading meanwhile; one
// that is killed finds its share waiting when it is back. The table holds
// every reading once, and both collectors stored some.
TEST(CliNetwork, CollectorsShareTheReadingsAndStoreEachOnce)
{
    TestBroker broker;
    const std::string uri = TestPostgres::shared().uri(TestPostgres::shared().newDatabase());
    TempDir dir;
    const auto collect = [&](const std::string& id) {
        return startCli({"collect", "--mqtt", broker.url(), "--db", uri, "--share-group", "network",
                         "--client-id", id, "--db-queue", dir.file(id + "-queue.db")});
    };
    const auto subscribed = [](const std::string&, const std::string& err) {
        return err.find("subscribed to $share/network/lumivar/+/reading") != std::string::npos;
    };
    auto first = collect("first");
    auto second = collect("second");
    ASSERT_TRUE(first->waitForOutput(subscribed, 60s)) << first->err();
    ASSERT_TRUE(second->waitForOutput(subscribed, 60s)) << second->err();

    MeterSettings settings;
    settings.Serial = 1001;
    LeOptions options;
    options.Meters = 3;
    LeSimulator meters(settings, options);
    std::vector<std::unique_ptr<TChildProcess>> loggers;
    for (std::size_t i = 0; i < 3; ++i)
        loggers.push_back(
            startCli({"log", address(meters, i), "--every", "1s", "--count", "16", "--mqtt",
                      broker.url(), "--mqtt-queue", dir.file("mqtt-" + std::to_string(i) + ".db"),
                      "--jsonl", dir.file(std::to_string(i) + ".jsonl")}));
    const auto published = [&] {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < 3; ++i)
            for (const std::string& line :
                 linesOf(readWholeFile(dir.file(std::to_string(i) + ".jsonl"))))
                lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };

    // The second stops: from then on the first gets every reading.
    ASSERT_TRUE(eventually([&] { return rowsIn(uri) >= 6; }));
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(60s), 0) << second->err();
    EXPECT_GT(tookOf(second->err()), 0u) << second->err();
    std::this_thread::sleep_for(2s);
    const std::vector<std::string> meanwhile = published();
    const auto storedAll = [&uri](const std::vector<std::string>& lines) {
        const std::vector<std::string> stored = storedTexts(uri);
        return std::includes(stored.begin(), stored.end(), lines.begin(), lines.end());
    };
    EXPECT_TRUE(eventually([&] { return storedAll(meanwhile); }, 10s))
        << rowsIn(uri) << " rows; " << meanwhile.size() << " readings published";

    // Back, then killed mid-run, and started again as systemd would.
    second = collect("second");
    ASSERT_TRUE(second->waitForOutput(subscribed, 60s)) << second->err();
    ASSERT_TRUE(eventually([&] { return rowsIn(uri) >= meanwhile.size() + 6; }));
    second->signal(SIGKILL);
    second->wait(60s);
    std::this_thread::sleep_for(2s);
    second = collect("second");
    ASSERT_TRUE(second->waitForOutput(subscribed, 60s)) << second->err();

    for (const auto& logger : loggers)
        EXPECT_EQ(logger->wait(60s), 0) << logger->err();
    const std::vector<std::string> expected = published();
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_TRUE(eventually([&] { return storedTexts(uri) == expected; }))
        << storedTexts(uri).size() << " of " << expected.size();
    EXPECT_EQ(TestStore::queryOf(uri, "SELECT count(DISTINCT (serial, time_utc)) FROM readings"),
              "48");
    first->signal(SIGTERM);
    second->signal(SIGTERM);
    EXPECT_EQ(first->wait(60s), 0) << first->err();
    EXPECT_EQ(second->wait(60s), 0) << second->err();
    EXPECT_GT(tookOf(first->err()), 0u) << first->err();
}

// A password comes from libpq's password file (PGPASSFILE, ~/.pgpass or the
// URI's passfile) or from PGPASSWORD; one in the URI is refused, and no
// message ever shows one.
TEST(CliNetwork, PasswordsComeOnlyFromTheirFilesAndTheEnvironment)
{
    TestPostgres& server = TestPostgres::shared();
    server.addUser("station", "Secret-Pw1");
    const std::string database = server.newDatabase();
    const std::string uri = server.uri(database, "station");
    TempDir dir;
    const std::string port = std::to_string(server.port());
    const std::string line = "127.0.0.1:" + port + ":" + database + ":station:Secret-Pw1\n";
    const std::string passfile = dir.file("pgpass");
    writeWholeFile(passfile, line);
    ::chmod(passfile.c_str(), 0600);
    const std::filesystem::path home = dir.path() / "home";
    const std::filesystem::path empty = dir.path() / "empty";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(empty);
    writeWholeFile(home / ".pgpass", line);
    ::chmod((home / ".pgpass").c_str(), 0600);
    LeSimulator meter;

    struct Case {
        const char* Name;
        std::string Uri;
        TChildProcess::TEnvironment Environment;
        int Status;
        std::string InMessage;
    };
    const std::vector<Case> cases = {
        {"in the URI",
         "postgresql://station:Secret-Pw1@127.0.0.1:" + port + "/" + database,
         {},
         1,
         "may not hold a password"},
        {"a URI parameter", uri + "?password=Secret-Pw1", {}, 1, "may not hold a password"},
        {"PGPASSFILE", uri, {{"PGPASSFILE", passfile}}, 0, ""},
        {"~/.pgpass", uri, {{"HOME", home.string()}}, 0, ""},
        {"the URI's passfile", uri + "?passfile=" + passfile, {}, 0, ""},
        {"PGPASSWORD", uri, {{"PGPASSWORD", "Secret-Pw1"}}, 0, ""},
        {"none", uri, {}, 1, "no password"},
        {"a wrong one",
         uri,
         {{"PGPASSWORD", "Wrong-Pw2"}},
         1,
         "password authentication failed for user \"station\""},
    };
    int queue = 0;
    for (Case c : cases) {
        SCOPED_TRACE(c.Name);
        // No password file of the user who runs the tests.
        if (std::none_of(c.Environment.begin(), c.Environment.end(),
                         [](const auto& entry) { return entry.first == "HOME"; }))
            c.Environment.emplace_back("HOME", empty.string());
        const TRunResult result =
            runCli({"log", address(meter), "--every", "1s", "--count", "1", "--db", c.Uri,
                    "--db-queue", dir.file("queue-" + std::to_string(++queue) + ".db")},
                   c.Environment);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_NE(result.Err.find(c.InMessage), std::string::npos) << result.Err;
        for (const std::string secret : {"Secret-Pw1", "Wrong-Pw2"})
            EXPECT_EQ((result.Out + result.Err).find(secret), std::string::npos) << result.Err;
    }
    EXPECT_EQ(rowsIn(server.uri(database)), 4u);
}

// A server that offers TLS is spoken to over TLS; sslmode=verify-full
// checks its certificate against --db-ca or the system's certificates.
TEST(CliNetwork, TlsWhenOfferedAndTheServerVerified)
{
    TestPostgres server({.Tls = true});
    // A user the server lets in over TLS only.
    server.addUser("remote", "");
    const std::string database = server.newDatabase();
    OpenReadingStore(server.uri(database))
        ->Add(storedReading("127.0.0.1:10001", 3911,
                            TUtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 17)),
                            21.05));
    server.query(database, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC");
    const std::string plain = server.uri(database, "remote");
    const std::string verified =
        server.uri(database, "remote", "localhost") + "?sslmode=verify-full";
    TempDir dir;
    // No certificates of the user who runs the tests.
    const std::string home = dir.path().string();

    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        std::string InMessage;
    };
    const std::vector<Case> cases = {
        {"offered, taken", {"--db", plain}, 0, ""},
        {"verified with --db-ca", {"--db", verified, "--db-ca", server.caFile()}, 0, ""},
        {"verified with another CA",
         {"--db", verified, "--db-ca", server.otherCaFile()},
         1,
         "certificate verify failed"},
        {"verified with the system's certificates",
         {"--db", verified},
         1,
         "certificate verify failed"},
        {"without TLS", {"--db", plain + "?sslmode=disable"}, 1, "no encryption"},
        {"--db-ca with an SQLite store",
         {"--db", dir.file("station.db"), "--db-ca", server.caFile()},
         2,
         "--db-ca is for a PostgreSQL store"},
        {"--db-ca and the URI's own",
         {"--db", verified + "&sslrootcert=" + server.caFile(), "--db-ca", server.caFile()},
         2,
         "names its certificates (sslrootcert) already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"export", "--format", "jsonl"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRunResult result = runCli(args, {{"HOME", home}});
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_NE(result.Err.find(c.InMessage), std::string::npos) << result.Err;
        if (c.Status == 0) {
            EXPECT_NE(result.Out.find("\"brightness\":21.05"), std::string::npos) << result.Out;
        }
    }
}

// A share group that cannot be one is a usage error.
TEST(CliNetwork, AShareGroupMustBeOne)
{
    for (const std::string group : {"", "a/b", "net+work", "#"}) {
        const TRunResult result = runCli({"collect", "--mqtt", "mqtt://127.0.0.1:1", "--db",
                                          "network.db", "--share-group", group});
        EXPECT_EQ(result.Status, 2) << group;
        EXPECT_NE(result.Err.find("--share-group"), std::string::npos) << result.Err;
    }
}

} // namespace
