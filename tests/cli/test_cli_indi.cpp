// Another program beside our own on one meter: INDI's SQM driver (Debian's
// indi-bin, run by its indiserver on a loopback port) and lumivar-cli read
// with the window's settings read one simulated SQM-LU at the same time,
// both through lumivar-cli share over TCP.
#include "platform/Conversions.h"
#include "tests/cli/CliTest.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Where a program is on PATH; nothing when it is not installed.
std::optional<std::string> onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path file = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(file.c_str(), X_OK) == 0)
            return file.string();
    }
    return std::nullopt;
}

// The TCP port a process listens on, asked of the system (/proc) since
// indiserver, given port 0, does not say which it got; 0 while it has none.
int listeningPort(pid_t pid)
{
    std::set<std::string> sockets;
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto entry = fs::directory_iterator(fds, error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        const std::string target = fs::read_symlink(entry->path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0)
            sockets.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && sockets.count(inode) != 0)
                return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        }
    }
    return 0;
}

// An INDI property's elements, "DEVICE.PROPERTY.ELEMENT" to value, as
// indi_getprop prints them.
std::map<std::string, std::string> indiProperties(const std::string& getprop, int port)
{
    const TRunResult result = runProgram({getprop, "-p", std::to_string(port), "-t", "2"}, {}, 30s);
    std::map<std::string, std::string> properties;
    for (const std::string& line : linesOf(result.Out)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return properties;
}

// The number an element holds; nothing while it is missing or no number.
std::optional<double> indiNumber(const std::map<std::string, std::string>& properties,
                                 const std::string& name)
{
    const auto found = properties.find(name);
    if (found == properties.end())
        return std::nullopt;
    try {
        return strToFloat(found->second);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

TEST(CliIndi, IndisDriverAndTheWindowsSettingsReadOneSqmLuThroughShare)
{
    const std::optional<std::string> server = onPath("indiserver");
    const std::optional<std::string> getprop = onPath("indi_getprop");
    const std::optional<std::string> setprop = onPath("indi_setprop");
    if (!server || !getprop || !setprop || !onPath("indi_sqm_weather"))
        GTEST_SKIP() << "INDI's indiserver, indi_sqm_weather, indi_getprop and indi_setprop are "
                        "not installed (Debian's indi-bin has them).";

    sqmsim::MeterSettings settings;
    settings.Brightness = 19.84;
    settings.Temperature = -3.5;
    settings.Serial = 4321;
    sqmsim::LuSimulator meter(settings);

    const std::unique_ptr<TChildProcess> share =
        startCli({"share", meter.devicePath(), "--listen", "0", "--max-age", "1"});
    const std::regex started(R"(on 127\.0\.0\.1:(\d+)\.)");
    std::string err;
    std::smatch match;
    ASSERT_TRUE(share->waitForOutput(
        [&](const std::string&, const std::string& text) {
            err = text;
            return std::regex_search(err, match, started);
        },
        60s))
        << share->err();
    const std::string sharePort = match[1];

    TempDir dir;
    // Its local socket of its own, so that tests beside it run theirs.
    TChildProcess indi({*server, "-p", "0", "-u", dir.file("indiserver"), "indi_sqm_weather"});
    int port = 0;
    ASSERT_TRUE(eventually([&] { return (port = listeningPort(indi.pid())) != 0; })) << indi.err();
    auto set = [&](const std::string& assignment) {
        const TRunResult result =
            runProgram({*setprop, "-p", std::to_string(port), assignment}, {}, 30s);
        EXPECT_EQ(result.Status, 0) << assignment << ": " << result.Err;
    };
    auto has = [&](const std::string& name) {
        return indiProperties(*getprop, port).count(name) != 0;
    };
    ASSERT_TRUE(eventually([&] { return has("SQM.CONNECTION_MODE.CONNECTION_TCP"); }))
        << indi.err();
    set("SQM.CONNECTION_MODE.CONNECTION_SERIAL=Off;CONNECTION_TCP=On");
    ASSERT_TRUE(eventually([&] { return has("SQM.DEVICE_ADDRESS.PORT"); })) << indi.err();
    set("SQM.DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=" + sharePort);
    set("SQM.CONNECTION.CONNECT=On");

    // The window's settings name the share as an SQM-LE; our readings run
    // while INDI's driver polls the share.
    const fs::path folder = dir.path() / "Velloran/Lumivar/1.3";
    fs::create_directories(folder);
    writeWholeFile(folder / "lumivar.ini", "[SQM]\r\nConfig-1=\"SQM0\", \"LE (Ethernet)\", "
                                           "127.0.0.1, " +
                                               sharePort +
                                               ", 5000, COM1, 115200\r\nTimer=15\r\nStore=0\r\n");
    std::vector<TRunResult> reads;
    std::thread reader([&] {
        for (int i = 0; i < 6; ++i) {
            reads.push_back(runCli({"read", "--settings", "--json"},
                                   {{"XDG_CONFIG_HOME", dir.path().string()}}));
            std::this_thread::sleep_for(500ms);
        }
    });

    std::map<std::string, std::string> shown;
    const bool indiRead = eventually([&] {
        shown = indiProperties(*getprop, port);
        return indiNumber(shown, "SQM.SKY_QUALITY.SKY_BRIGHTNESS").has_value();
    });
    reader.join();
    ASSERT_TRUE(indiRead) << indi.err() << share->err();

    EXPECT_EQ(shown["SQM.CONNECTION.CONNECT"], "On");
    // The driver keeps the brightness as a float: 19.840000152587890625.
    EXPECT_NEAR(*indiNumber(shown, "SQM.SKY_QUALITY.SKY_BRIGHTNESS"), 19.84, 1e-5);
    EXPECT_NEAR(indiNumber(shown, "SQM.SKY_QUALITY.SKY_TEMPERATURE").value_or(99), -3.5, 1e-5);
    EXPECT_EQ(shown["SQM.Unit Info.UNIT_SERIAL"], "4321");
    ASSERT_EQ(reads.size(), 6u);
    for (const TRunResult& read : reads) {
        ASSERT_EQ(read.Status, 0) << read.Err;
        const Json json = Json::parse(read.Out);
        EXPECT_EQ(json["brightness"], 19.84);
        EXPECT_EQ(json["temperature"], -3.5);
        EXPECT_EQ(json["serial"], "00004321");
    }
    // Every request of both went to the share: none it does not know.
    EXPECT_EQ(share->err().find("unknown request"), std::string::npos) << share->err();

    indi.signal(SIGTERM);
    indi.wait(30s);
    share->signal(SIGTERM);
    EXPECT_EQ(share->wait(60s), 0) << share->err();
}

} // namespace
