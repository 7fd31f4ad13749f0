// lumivar-cli share --alpaca and log --alpaca: the meters as Alpaca
// ObservingConditions devices, asked over HTTP and UDP on loopback as an
// Alpaca client asks them (the rules are those of the ASCOM Alpaca API
// Reference, ascom-standards.org/AlpacaDeveloper/ASCOMAlpacaAPIReference.html).
#include "tests/cli/CliTest.h"
#include "tests/support/HttpClient.h"
#include "tests/support/PlayedBackMeter.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <regex>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string Device = "/api/v1/observingconditions/";

// The ports of the program's Alpaca server, from the line it prints.
struct TAlpacaPorts {
    int Http = 0;
    int Discovery = 0;
};

TAlpacaPorts alpacaPorts(TChildProcess& program)
{
    static const std::regex serving(
        R"(Alpaca devices at http://127\.0\.0\.1:(\d+)/, discovery on UDP port (\d+)\.)");
    std::smatch match;
    std::string err;
    program.waitForOutput(
        [&](const std::string&, const std::string& text) {
            err = text;
            return std::regex_search(err, match, serving);
        },
        60s);
    if (match.empty())
        throw std::runtime_error("no Alpaca server: " + program.err());
    return {std::stoi(match[1]), std::stoi(match[2])};
}

Json alpacaGet(int port, const std::string& target)
{
    const THttpAnswer answer = httpGet(port, target);
    EXPECT_EQ(answer.Status, 200) << target << ": " << answer.Body;
    return Json::parse(answer.Body);
}

void alpacaConnect(int port, int device)
{
    const THttpAnswer answer =
        httpRequest(port, "PUT", Device + std::to_string(device) + "/connected",
                    "Connected=true&ClientID=1&ClientTransactionID=1");
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    ASSERT_EQ(Json::parse(answer.Body)["ErrorNumber"], 0) << answer.Body;
}

// The answer to Alpaca's discovery query on loopback; empty when none came
// within a second.
std::string discover(int port)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string query = "alpacadiscovery1";
    ::sendto(socket, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char answer[256];
    const ssize_t length = ::recv(socket, answer, sizeof answer, 0);
    ::close(socket);
    return length > 0 ? std::string(answer, static_cast<std::size_t>(length)) : std::string();
}

int stop(TChildProcess& program)
{
    program.signal(SIGTERM);
    return program.wait(60s).value_or(-1);
}

// The share's device: the meter's own values, from the exchanges the share
// has with it for its clients and the device alike.
TEST(CliAlpaca, ShareServesTheMetersValues)
{
    sqmsim::LeSimulator sim(playedBack());
    const auto share =
        startCli({"share", "127.0.0.1:" + std::to_string(sim.tcpPort()), "--listen", "0",
                  "--max-age", "60", "--alpaca", "127.0.0.1:0", "--alpaca-discovery-port", "0"});
    const TAlpacaPorts ports = alpacaPorts(*share);
    EXPECT_EQ(Json::parse(discover(ports.Discovery)), (Json{{"AlpacaPort", ports.Http}}));

    const Json devices = alpacaGet(ports.Http, "/management/v1/configureddevices")["Value"];
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["DeviceNumber"], 0);

    EXPECT_EQ(alpacaGet(ports.Http, Device + "0/skyquality")["ErrorNumber"], 0x407);
    alpacaConnect(ports.Http, 0);
    // The played reading line: "r, 06.70m,...,039.4C".
    EXPECT_EQ(alpacaGet(ports.Http, Device + "0/skyquality?ClientTransactionID=8")["Value"], 6.7);
    EXPECT_EQ(alpacaGet(ports.Http, Device + "0/temperature")["Value"], 39.4);
    const double age =
        alpacaGet(ports.Http, Device + "0/timesincelastupdate?SensorName=SkyQuality")["Value"];
    EXPECT_GE(age, 0.0);
    EXPECT_LT(age, 60.0);
    // Within --max-age a program of the share gets the same answer, with no
    // exchange more.
    const std::string started = share->err();
    std::smatch sharing;
    ASSERT_TRUE(std::regex_search(started, sharing, std::regex(R"(on 127\.0\.0\.1:(\d+)\.)")))
        << started;
    TShareClient client(std::stoi(sharing[1]));
    EXPECT_EQ(client.ask("rx"), PlayedReadingLine + "\r\n");
    EXPECT_EQ(countOf(sim.received(), "rx"), 1u);

    // Refresh asks the meter again.
    const THttpAnswer refreshed = httpRequest(ports.Http, "PUT", Device + "0/refresh", "");
    EXPECT_EQ(Json::parse(refreshed.Body)["ErrorNumber"], 0) << refreshed.Body;
    EXPECT_TRUE(eventually([&] { return countOf(sim.received(), "rx") == 2; }, 30s));
    EXPECT_EQ(stop(*share), 0) << share->err();
}

// The logger's devices: device N is the Nth meter, with the last reading the
// log wrote.
TEST(CliAlpaca, LogServesEachMetersLastReading)
{
    TSimProgram sim({});
    const auto log = startCli({"log", sim.address(), "127.0.0.1:1", "--every", "1s", "--jsonl", "-",
                               "--alpaca", "0", "--alpaca-discovery-port", "0"});
    const TAlpacaPorts ports = alpacaPorts(*log);
    const Json devices = alpacaGet(ports.Http, "/management/v1/configureddevices")["Value"];
    ASSERT_EQ(devices.size(), 2u) << devices;
    EXPECT_NE(devices[0]["DeviceName"].get<std::string>().find(sim.address()), std::string::npos);
    EXPECT_NE(devices[1]["DeviceName"].get<std::string>().find("127.0.0.1:1"), std::string::npos);

    alpacaConnect(ports.Http, 0);
    alpacaConnect(ports.Http, 1);
    ASSERT_TRUE(log->waitForOutput(
        [](const std::string& out, const std::string&) { return !linesOf(out).empty(); }, 60s));
    const double brightness = alpacaGet(ports.Http, Device + "0/skyquality")["Value"];
    const double temperature = alpacaGet(ports.Http, Device + "0/temperature")["Value"];
    bool written = false;
    for (const std::string& line : linesOf(log->out())) {
        const Json reading = Json::parse(line);
        if (reading["meter"] == sim.address() && reading["brightness"] == brightness &&
            reading["temperature"] == temperature)
            written = true;
    }
    EXPECT_TRUE(written) << brightness << " " << temperature << "\n" << log->out();
    // The meter that never answered has given no value yet.
    EXPECT_EQ(alpacaGet(ports.Http, Device + "1/skyquality")["ErrorNumber"], 0x402);
    EXPECT_EQ(stop(*log), 0) << log->err();
}

TEST(CliAlpaca, ArgumentsThatMakeNoServer)
{
    struct Case {
        std::vector<std::string> Args;
        std::string InMessage;
    };
    for (const Case& test : {
             Case{{"share", "127.0.0.1:1", "--listen", "0", "--alpaca", "localhost:80"},
                  "--alpaca: "},
             Case{{"share", "127.0.0.1:1", "--listen", "0", "--alpaca", "0",
                   "--alpaca-discovery-port", "70000"},
                  "--alpaca-discovery-port"},
             Case{{"log", "127.0.0.1:1", "--every", "1s", "--alpaca", "99999"}, "--alpaca: "},
             Case{{"log", "127.0.0.1:1", "--every", "1s", "--alpaca", "0",
                   "--alpaca-discovery-port", "x"},
                  "--alpaca-discovery-port"},
         }) {
        SCOPED_TRACE(test.Args.back());
        const TRunResult result = runCli(test.Args);
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find(test.InMessage), std::string::npos) << result.Err;
    }
}

} // namespace
