// lumivar-cli share: programs on loopback reading one simulated meter through
// the running program, over the meter's own protocol.
#include "platform/TcpClient.h"
#include "tests/cli/CliTest.h"
#include "tests/support/PlayedBackMeter.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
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

// The program sharing a meter; the port it listens on, from its first line.
class TShare {
public:
    explicit TShare(std::vector<std::string> args)
    {
        args.insert(args.begin(), "share");
        Process = startCli(args);
        const std::regex started(R"(on 127\.0\.0\.1:(\d+)(, discovery on UDP port (\d+))?\.)");
        // The match points into a copy of its own: the program's output grows
        // on another thread.
        std::string err;
        std::smatch match;
        Process->waitForOutput(
            [&](const std::string&, const std::string& text) {
                err = text;
                return std::regex_search(err, match, started);
            },
            60s);
        if (match.empty())
            throw std::runtime_error("share did not start: " + Process->err());
        Port = std::stoi(match[1]);
        if (match[3].matched)
            DiscoveryPort = std::stoi(match[3]);
    }

    // Ends it as a service manager does; its status.
    int stop()
    {
        Process->signal(SIGTERM);
        return Process->wait(60s).value_or(-1);
    }

    std::unique_ptr<TChildProcess> Process;
    int Port = 0;
    int DiscoveryPort = 0;
};

std::string simAddress(const sqmsim::LeSimulator& sim)
{
    return "127.0.0.1:" + std::to_string(sim.tcpPort());
}

TEST(CliShare, ClientsAtOnceGetTheMetersLinesByteForByte)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0"});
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
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], (i % 2 == 0 ? PlayedReadingLine : PlayedInfoLine) + "\r\n") << i;
    EXPECT_EQ(share.stop(), 0) << share.Process->err();
}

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
                    const std::lock_guard held(lock);
                    wrong.push_back(line);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    for (std::thread& client : clients)
        client.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
    // Two seconds of polls: an exchange at the start and one each second
    // after it, however slowly the clients ran.
    const std::size_t exchanges = countOf(sim.received(), "rx");
    EXPECT_GE(exchanges, 2u);
    EXPECT_LE(exchanges, static_cast<std::size_t>(seconds.count()) + 2) << seconds.count();
    EXPECT_EQ(share.stop(), 0);
}

TEST(CliShare, UnknownRequestIsLoggedAndGetsNoAnswer)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0"});
    TCliShareClient client(share.Port);
    client.Tcp.write(std::string("z\x07", 2));
    EXPECT_EQ(client.ask("ix"), PlayedInfoLine + "\r\n");
    EXPECT_TRUE(share.Process->waitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("127.0.0.1:") != std::string::npos &&
                   err.find("sent an unknown request \"z\\x07\"") != std::string::npos;
        },
        30s))
        << share.Process->err();
    EXPECT_EQ(sim.received(), "ix");
    EXPECT_EQ(share.stop(), 0);
}

TEST(CliShare, FailedExchangeClosesTheWaitingClients)
{
    for (const sqmsim::Fault fault : {sqmsim::Fault::Drop, sqmsim::Fault::Silence}) {
        SCOPED_TRACE(sqmsim::faultName(fault));
        sqmsim::MeterSettings settings = playedBack();
        settings.ActiveFault = fault;
        settings.FaultRequest = "rx";
        settings.FaultCount = 1;
        sqmsim::LeSimulator sim(settings);
        TShare share({simAddress(sim), "--listen", "0", "--timeout", "1"});

        std::vector<std::string> got(3);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < got.size(); ++i)
            clients.emplace_back([&, i] { got[i] = TCliShareClient(share.Port).ask("rx"); });
        for (std::thread& client : clients)
            client.join();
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

TEST(CliShare, DiscoveryAnswerIsListedByFind)
{
    sqmsim::LeSimulator sim(playedBack());
    TShare share({simAddress(sim), "--listen", "0", "--discoverable", "--discovery-port", "0"});
    TempDir sysfs;
    const TRunResult found = runCli({"find", "--broadcast", "127.0.0.1", "--discovery-port",
                                     std::to_string(share.DiscoveryPort), "--wait", "1",
                                     "--sysfs-root", sysfs.path().string(), "--json"});
    EXPECT_EQ(found.Status, 0) << found.Err;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", share.Port >> 8, share.Port & 0xFF);
    EXPECT_EQ(found.Out, "[{\"kind\":\"ethernet\",\"mac\":\"" + std::string(mac) +
                             "\",\"address\":\"127.0.0.1\"}]\n");
    EXPECT_EQ(share.stop(), 0);
}

TEST(CliShare, BadArgumentsAreUsageErrors)
{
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
    auto plugIn = [&](std::unique_ptr<sqmsim::LuSimulator>& meter) {
        meter = std::make_unique<sqmsim::LuSimulator>(playedBack());
        std::filesystem::remove(byId);
        std::filesystem::create_symlink(meter->devicePath(), byId);
    };
    std::unique_ptr<sqmsim::LuSimulator> meter;
    plugIn(meter);
    TShare share({byId.string(), "--listen", "0", "--max-age", "0"});
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), PlayedReadingLine + "\r\n");

    meter.reset();
    std::filesystem::remove(byId);
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), "closed");

    plugIn(meter);
    EXPECT_EQ(TCliShareClient(share.Port).ask("rx"), PlayedReadingLine + "\r\n");
    EXPECT_EQ(share.stop(), 0);
}

} // namespace
