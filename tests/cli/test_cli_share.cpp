// lumivar-cli share and log --share: programs on loopback reading one
// simulated meter through the running program, over the meter's own protocol,
// while the logger reads it too.
#include "platform/TcpClient.h"
#include "tests/cli/CliTest.h"
#include "tests/support/PlayedBackMeter.h"
#include "tests/support/ShareProgram.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The program's clients wait longer: the program runs under the sanitizers.
class TCliShareClient : public TShareClient {
public:
    explicit TCliShareClient(int Port)
        : TShareClient(Port, 10000)
    {}
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> withCommand(std::vector<std::string> args, const std::string& command)
{
    args.insert(args.begin(), command);
    return args;
}

// The program sharing a meter (share, or log --share when Command is "log").
class TShare : public TShareProgram {
public:
    // The process is started while the base is being built, so the meter's simulator has to exist
    // before this object does.
    explicit TShare(std::vector<std::string> args, const std::string& Command = "share")
        : TShareProgram(startCli(withCommand(std::move(args), Command)))
    {}
};

std::string simAddress(const sqmsim::LeSimulator& sim)
{
    return "127.0.0.1:" + std::to_string(sim.tcpPort());
}

// Four clients ask at the same moment, and each line must match the simulator's recorded one down
// to its line ending.
TEST(CliShare, ClientsAtOnceGetTheMetersLinesByteForByte)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0"});
    // Sized before any thread starts, so the elements never move. Client i writes only slots 2i
    // and 2i + 1 (client 3 writes 6 and 7), which is why no lock is needed.
    std::vector<std::string> got(8);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            TCliShareClient client(share.Port);
            got[2 * i] = client.ask("rx");
            got[2 * i + 1] = client.ask("ix");
        });
    for (std::thread& client : clients)
        client.join();
    // Even slots hold the answers to "rx", odd ones those to "ix". The joins above make all the
    // writes visible here.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], (i % 2 == 0 ? PlayedReadingLine : PlayedInfoLine) + "\r\n") << i;
    EXPECT_EQ(share.stop(), 0) << share.Process->err();
}

// Ten clients with 20 polls each make 200 requests, yet the number of "rx" the simulator receives
// must follow the elapsed seconds and not the number of requests.
TEST(CliShare, TenClientsPollingCostTheMeterAnExchangeASecond)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0", "--max-age", "1"});
    const auto started = Clock::now();
    std::mutex lock;
    std::vector<std::string> wrong;
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&] {
            TCliShareClient client(share.Port);
            for (int poll = 0; poll < 20; ++poll) {
                const std::string line = client.ask("rx");
                if (line != PlayedReadingLine + "\r\n") {
                    // All ten threads append to the one vector. Wrong lines are gathered here and
                    // judged after the joins.
                    const std::lock_guard held(lock);
                    wrong.push_back(line);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    for (std::thread& client : clients)
        client.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    // GoogleTest evaluates the streamed values only when the check fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
    // Two seconds of polls: an exchange at the start and one each second
    // after it, however slowly the clients ran.
    const std::size_t exchanges = countOf(sim.received(), "rx");
    EXPECT_GE(exchanges, 2u);
    // The seconds are rounded down, so 2.9 s counts as 2 and allows 4 exchanges: those at 0, 1 and
    // 2 s, and one to spare.
    EXPECT_LE(exchanges, static_cast<std::size_t>(seconds.count()) + 2) << seconds.count();
    EXPECT_EQ(share.stop(), 0);
}

TEST(CliShare, UnknownRequestIsLoggedAndGetsNoAnswer)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0"});
    TCliShareClient client(share.Port);
    // Written directly, since ask() would wait for a line that is not meant to come. The length is
    // given so that exactly these two bytes are sent.
    client.Tcp.write(std::string("z\x07", 2));
    // The first line to come back is the answer to "ix", which shows both that the connection
    // outlived the unknown request and that nothing was sent for it.
    EXPECT_EQ(client.ask("ix"), PlayedInfoLine + "\r\n");
    // The message comes from another process and may arrive after the answer, so it is waited for.
    // It is expected with the control byte escaped, as the four characters \x07.
    EXPECT_TRUE(share.Process->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("127.0.0.1:") != std::string::npos &&
                   err.find("sent an unknown request \"z\\x07\"") != std::string::npos;
        },
        30s))
        << share.Process->err();
    // This is everything the meter received: the unknown bytes were not passed on to it.
    EXPECT_EQ(sim.received(), "ix");
    EXPECT_EQ(share.stop(), 0);
}

TEST(CliShare, FailedExchangeClosesTheWaitingClients)
{
    // The meter may drop the connection or keep it and say nothing; the clients must see the same
    // result either way.
    for (const sqmsim::Fault fault : {sqmsim::Fault::Drop, sqmsim::Fault::Silence}) {
        SCOPED_TRACE(sqmsim::faultName(fault));
        sqmsim::MeterSettings settings = playedBack();
        settings.ActiveFault = fault;
        settings.FaultRequest = "rx";
        // Only one "rx" is to fail, so that the request made after the clients have finished can
        // succeed.
        settings.FaultCount = 1;
        sqmsim::LeSimulator sim(settings);
        TShare share({simAddress(sim), "--listen", "0", "--timeout", "1"});

        std::vector<std::string> got(3);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < got.size(); ++i)
            clients.emplace_back([&, i] { got[i] = TCliShareClient(share.Port).ask("rx"); });
        for (std::thread& client : clients)
            client.join();
        // Timing decides how many of the three were waiting on the failed exchange. A client that
        // came later may have started a new one and got the reading, so only one "closed" is
        // certain.
        EXPECT_NE(std::count(got.begin(), got.end(), "closed"), 0);
        for (const std::string& line : got)
            EXPECT_TRUE(line == "closed" || line == PlayedReadingLine + "\r\n") << line;
        // The next request tries again.
        EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), PlayedReadingLine + "\r\n");
        EXPECT_EQ(share.stop(), 0);
        EXPECT_NE(share.Process->err().find("The meter did not answer \"rx\""), std::string::npos)
            << share.Process->err();
    }
}

// Shared by share and by log --share alike.
TEST(CliShare, DiscoveryAnswerIsListedByFind)
{
    for (const std::string command : {"share", "log"}) {
        SCOPED_TRACE(command);
        sqmsim::LeSimulator sim(playedBack());
        // The two commands take the listening address under different options. Port 0 lets the
        // system choose a free port, for the clients and for discovery alike, and the chosen ones
        // are read back from the program.
        std::vector<std::string> args{simAddress(sim),
                                      command == "log" ? "--share" : "--listen",
                                      "0",
                                      "--discoverable",
                                      "--discovery-port",
                                      "0"};
        if (command == "log")
            args.insert(args.end(), {"--every", "1s", "--jsonl", "-"});
        TShare share(args, command);
        // A fresh directory stands in for sysfs, so USB devices of the machine running the test
        // cannot appear in the list, which is compared whole.
        TempDir sysfs;
        const TRunResult found = runCli({"find", "--broadcast", "127.0.0.1", "--discovery-port",
                                         std::to_string(share.DiscoveryPort), "--wait", "1",
                                         "--sysfs-root", sysfs.path().string(), "--json"});
        EXPECT_EQ(found.Status, 0) << found.Err;
        char mac[32];
        // The last two bytes of the expected hardware address are the share's port, high byte
        // first: port 40000 is 0x9C40 and gives 02:00:00:00:9C:40.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", share.Port >> 8, share.Port & 0xFF);
        EXPECT_EQ(found.Out, "[{\"kind\":\"ethernet\",\"mac\":\"" + std::string(mac) +
                                 "\",\"address\":\"127.0.0.1\"}]\n");
        EXPECT_EQ(share.stop(), 0);
    }
}

TEST(CliShare, BadArgumentsAreUsageErrors)
{
    // In order: a listening address without a valid port, a negative age, no --listen, and no
    // meter. Each must end with exit status 2.
    const std::vector<std::vector<std::string>> cases{
        {"share", "127.0.0.1:1", "--listen", "nowhere:port"},
        {"share", "127.0.0.1:1", "--listen", "0", "--max-age", "-1"},
        {"share", "127.0.0.1:1"},
        {"share", "--listen", "0"},
    };
    for (const auto& args : cases) {
        const TRunResult result = runCli(args);
        EXPECT_EQ(result.Status, 2) << args.back() << result.Err;
    }
}

// A USB meter unplugged and plugged in again: a new pseudo-terminal each
// time, behind a link at a fixed path as /dev/serial/by-id/ keeps one.
TEST(CliShare, SerialMeterPluggedInAgainIsAnsweredWithoutARestart)
{
    TempDir dir;
    const std::filesystem::path byId = dir.path() / "usb-meter-if00-port0";
    // The old link has to go first, because create_symlink throws when the path exists. On the
    // first call there is none, and remove then just returns false.
    auto plugIn = [&](std::unique_ptr<sqmsim::LuSimulator>& meter) {
        meter = std::make_unique<sqmsim::LuSimulator>(playedBack());
        std::filesystem::remove(byId);
        std::filesystem::create_symlink(meter->devicePath(), byId);
    };
    std::unique_ptr<sqmsim::LuSimulator> meter;
    plugIn(meter);
    // With --max-age 0 a reading is not reused. Otherwise the one taken before the unplugging
    // could answer the second request and hide the missing meter.
    TShare share({byId.string(), "--listen", "0", "--max-age", "0"});
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), PlayedReadingLine + "\r\n");

    meter.reset();
    // The link goes along with the device, so the share finds nothing to open at the path.
    std::filesystem::remove(byId);
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), "closed");

    // The same share process is still running, so an answer now means it opened the path anew and
    // followed the link to the new pseudo-terminal.
    plugIn(meter);
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), PlayedReadingLine + "\r\n");
    EXPECT_EQ(share.stop(), 0);
}

// log --share: the logger's readings on standard output, a JSON object a
// line.

using Json = nlohmann::json;

// Called once the program has ended, when the last line is complete. A line that is not JSON makes
// parse throw, which fails the test.
std::vector<Json> loggedReadings(const TShare& log)
{
    std::vector<Json> readings;
    for (const std::string& line : linesOf(log.Process->out()))
        readings.push_back(Json::parse(line));
    return readings;
}

// Counts line ends and not lines, so a reading that is only partly written does not count yet.
bool loggedAtLeast(const TShare& log, std::size_t count)
{
    return log.Process->waitForOutput(
        [count](const std::string& out, const std::string&) {
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= count;
        },
        60s);
}

// An empty list passes, so callers have to check separately that there were readings.
void expectPlayedBackReadings(const std::vector<Json>& readings)
{
    for (const Json& reading : readings) {
        EXPECT_EQ(reading["brightness"], 6.7) << reading;
        EXPECT_EQ(reading["temperature"], 39.4) << reading;
        EXPECT_EQ(reading["serial"], "00003911") << reading;
    }
}

// An SQM-LE takes one connection at a time: the logger and the clients all
// go through the share's one connection, and every one gets the meter's own
// answers.
TEST(CliLogShare, LoggerAndClientsReadAnSqmLeOverItsOneConnection)
{
    sqmsim::MeterSettings settings = playedBack();
    settings.ActiveFault = sqmsim::Fault::RefuseSecond;
    sqmsim::LeSimulator sim(settings);
    TShare log({simAddress(sim), "--every", "1s", "--jsonl", "-", "--share", "0", "--max-age", "0"},
               "log");
    // Four clients, three polls each, two requests a poll: 24 slots. Client 2 on its poll 1 puts
    // "ix" in slot 6 * 2 + 2 * 1 + 1 = 15, and the odd index again means "ix".
    std::vector<std::string> got(4 * 6);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            TCliShareClient client(log.Port);
            for (std::size_t poll = 0; poll < 3; ++poll) {
                got[6 * i + 2 * poll] = client.ask("rx");
                got[6 * i + 2 * poll + 1] = client.ask("ix");
                std::this_thread::sleep_for(300ms);
            }
        });
    for (std::thread& client : clients)
        client.join();
    // The clients may finish in about a second, before the logger has three readings, so the test
    // waits for these before it stops the program.
    ASSERT_TRUE(loggedAtLeast(log, 3)) << log.Process->err();
    EXPECT_EQ(log.stop(), 0) << log.Process->err();

    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], (i % 2 == 0 ? PlayedReadingLine : PlayedInfoLine) + "\r\n") << i;
    const std::vector<Json> readings = loggedReadings(log);
    EXPECT_GE(readings.size(), 3u);
    expectPlayedBackReadings(readings);
    // Checked after the stop, so it covers the whole run: one connection served the logger and all
    // four clients.
    EXPECT_EQ(sim.connections(), 1);
    EXPECT_EQ(log.Process->err().find("did not answer"), std::string::npos) << log.Process->err();
}

// Ten clients polling ten times a second: within --max-age of the logger's
// own reading they are answered from it, so they cost the meter one
// exchange a --max-age at most, and none at all when --max-age outlasts the
// logger's period.
TEST(CliLogShare, PollingClientsAreAnsweredFromTheLoggersReadings)
{
    const struct {
        const char* MaxAge;
        int ExchangesASecond; // the clients' own at most
    } cases[] = {{"5", 0}, {"1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MaxAge);
        sqmsim::LeSimulator sim(playedBack());
        TShare log({simAddress(sim), "--every", "1s", "--jsonl", "-", "--share", "0", "--max-age",
                    c.MaxAge},
                   "log");
        // Clients start only once a reading is there to answer them. A poll before it could cost
        // an exchange of its own, which the case with 0 leaves little room for.
        ASSERT_TRUE(loggedAtLeast(log, 1)) << log.Process->err();
        const auto started = Clock::now();
        std::mutex lock;
        std::vector<std::string> wrong;
        std::vector<std::thread> clients;
        for (int i = 0; i < 10; ++i)
            clients.emplace_back([&] {
                TCliShareClient client(log.Port);
                for (int poll = 0; poll < 30; ++poll) {
                    const std::string line = client.ask("rx");
                    if (line != PlayedReadingLine + "\r\n") {
                        const std::lock_guard held(lock);
                        wrong.push_back(line);
                    }
                    std::this_thread::sleep_for(100ms);
                }
            });
        for (std::thread& client : clients)
            client.join();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        // Stopped before counting, so that the readings and the exchanges are both final.
        EXPECT_EQ(log.stop(), 0) << log.Process->err();
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();

        // Each logged reading asked "rx" once; a reading that the stop ended
        // may have asked it without a line.
        const std::size_t readings = loggedReadings(log).size();
        const std::size_t exchanges = countOf(sim.received(), "rx");
        EXPECT_GE(exchanges, readings);
        // With 4 readings in 3 s the limit is 4 + 1 + 0 = 5 for --max-age 5, and 4 + 1 + 1 * (3 +
        // 1) = 9 for --max-age 1. The second added to the time makes up for its rounding down.
        EXPECT_LE(exchanges,
                  readings + 1 + static_cast<std::size_t>(c.ExchangesASecond * (seconds + 1)))
            << readings << " readings in " << seconds << " s";
    }
}

// A client whose requests the meter never answers costs each reading one
// exchange's wait at most, and fails none of them; nor does a client that
// sends nonsense and goes.
TEST(CliLogShare, FailingClientsFailNoReading)
{
    sqmsim::MeterSettings settings = playedBack();
    settings.ActiveFault = sqmsim::Fault::Silence;
    // The silence is tied to "cx", so the logger's own requests are still answered.
    settings.FaultRequest = "cx";
    sqmsim::LeSimulator sim(settings);
    // With --count 3 the program ends by itself, so the test waits for its exit instead of
    // stopping it.
    TShare log({simAddress(sim), "--every", "2s", "--count", "3", "--jsonl", "-", "--share", "0",
                "--timeout", "1"},
               "log");
    // Both go on until the run has ended, when the share refuses them.
    std::atomic<bool> done = false;
    std::thread silent([&] {
        while (!done)
            try {
                // A refused connection throws. It is caught here because an exception leaving a
                // thread's function would end the whole test program.
                TCliShareClient(log.Port).ask("cx");
            } catch (const std::exception&) {
                std::this_thread::sleep_for(100ms);
            }
    });
    std::thread rude([&] {
        while (!done) {
            try {
                TCliShareClient client(log.Port);
                // The explicit length keeps the zero byte and the two letters after it; without it
                // the string would end at "r". The client then closes without reading.
                client.Tcp.write(std::string("r\x00zz", 4));
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    const std::optional<int> status = log.Process->wait(120s);
    // Both threads are told to finish and are joined before anything is checked, since destroying
    // a thread that is still joinable ends the test program.
    done = true;
    silent.join();
    rude.join();
    EXPECT_EQ(status, 0) << log.Process->err();
    const std::vector<Json> readings = loggedReadings(log);
    EXPECT_EQ(readings.size(), 3u) << log.Process->out() << log.Process->err();
    expectPlayedBackReadings(readings);
    const std::string err = log.Process->err();
    EXPECT_NE(err.find("The meter did not answer \"cx\""), std::string::npos) << err;
    EXPECT_NE(err.find("sent an unknown request"), std::string::npos) << err;
    // A failed reading's line is the meter's message right after its address.
    EXPECT_EQ(err.find(simAddress(sim) + ": Sky Quality Meter"), std::string::npos) << err;
}

TEST(CliLogShare, BadArgumentsAreUsageErrors)
{
    // Each row is appended to "log --every 1s". The message is checked as well as the status, so
    // that a row cannot pass by being refused for some other reason.
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"127.0.0.1:1", "127.0.0.1:2", "--share", "0"}, "--share shares one meter, and 2"},
        {{"127.0.0.1:1", "--max-age", "5"}, "--max-age"},
        {{"127.0.0.1:1", "--share", "0", "--discovery-port", "0"}, "--discovery-port"},
        {{"127.0.0.1:1", "--share", "nowhere:port"}, "nowhere"},
        {{"127.0.0.1:1", "--share", "0", "--max-age", "3601"}, "--max-age"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"log", "--every", "1s"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRunResult result = runCli(args);
        EXPECT_EQ(result.Status, 2) << c.Message << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    }
}

// The logger reads a USB meter unplugged and plugged in again at its next
// tick, alone and while it shares the meter.
TEST(CliLogShare, SerialMeterPluggedInAgainIsReadAtTheNextTick)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "log --share" : "log");
        TempDir dir;
        const std::filesystem::path byId = dir.path() / "usb-meter-if00-port0";
        auto plugIn = [&](std::unique_ptr<sqmsim::LuSimulator>& meter) {
            meter = std::make_unique<sqmsim::LuSimulator>(playedBack());
            std::filesystem::remove(byId);
            std::filesystem::create_symlink(meter->devicePath(), byId);
        };
        std::unique_ptr<sqmsim::LuSimulator> meter;
        plugIn(meter);
        std::vector<std::string> args{byId.string(), "--every", "1s", "--jsonl", "-"};
        std::unique_ptr<TShare> share;
        // One of these two is set in each round, and the reference below is to the process it
        // owns, so both are declared to live until the end of the round.
        std::unique_ptr<TChildProcess> plain;
        if (shared) {
            args.insert(args.end(), {"--share", "0"});
            share = std::make_unique<TShare>(args, "log");
        } else {
            args.insert(args.begin(), "log");
            plain = startCli(args);
        }
        TChildProcess& log = shared ? *share->Process : *plain;
        auto lines = [&log] { return linesOf(log.out()).size(); };
        ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << log.err();

        meter.reset();
        std::filesystem::remove(byId);
        // Waiting for a new error line makes sure the logger has met the missing meter before it
        // is plugged in again. Otherwise a quick replacement might fall between two ticks.
        const std::size_t failuresBefore = linesOf(log.err()).size();
        ASSERT_TRUE(eventually([&] { return linesOf(log.err()).size() > failuresBefore; }))
            << log.err();

        plugIn(meter);
        // Counted after the failure was seen, so one more line has to be a reading from the new
        // device.
        const std::size_t before = lines();
        ASSERT_TRUE(eventually([&] { return lines() > before; })) << log.err();
        log.signal(SIGTERM);
        EXPECT_EQ(log.wait(60s), 0) << log.err();
        // Parsed here because the plain logger is not a TShare, which loggedReadings needs.
        std::vector<Json> readings;
        for (const std::string& line : linesOf(log.out()))
            readings.push_back(Json::parse(line));
        expectPlayedBackReadings(readings);
    }
}

} // namespace
