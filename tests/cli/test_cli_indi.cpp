// Another program beside our own on one meter: INDI's SQM driver (Debian's
// indi-bin, run by its indiserver on a loopback port) and lumivar-cli read
// with the window's settings read one simulated SQM-LU at the same time,
// both through lumivar-cli share over TCP.
#include "platform/Conversions.h"
#include "tests/cli/CliTest.h"
#include "tests/support/IndiServer.h"
#include "tests/support/ShareProgram.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(CliIndi, IndisDriverAndTheWindowsSettingsReadOneSqmLuThroughShare)
{
    if (const std::string missing = TIndiSqmDriver::missing(); !missing.empty())
        GTEST_SKIP() << missing;

    sqmsim::MeterSettings settings;
    settings.Brightness = 19.84;
    settings.Temperature = -3.5;
    settings.Serial = 4321;
    sqmsim::LuSimulator meter(settings);

    TShareProgram share(startCli({"share", meter.devicePath(), "--listen", "0", "--max-age", "1"}));
    const std::string sharePort = std::to_string(share.Port);

    TIndiSqmDriver indi;
    indi.connectTcp("127.0.0.1", share.Port);

    TempDir dir;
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

    const std::string brightness = "SQM.SKY_QUALITY.SKY_BRIGHTNESS";
    const std::string temperature = "SQM.SKY_QUALITY.SKY_TEMPERATURE";
    const std::string serial = "SQM.Unit Info.UNIT_SERIAL";
    const std::string connected = "SQM.CONNECTION.CONNECT";
    std::map<std::string, std::string> shown;
    const bool indiRead = eventually([&] {
        shown = indi.properties({brightness, temperature, serial, connected});
        return shown.size() == 4;
    });
    reader.join();
    ASSERT_TRUE(indiRead) << indi.err() << share.Process->err();

    EXPECT_EQ(shown[connected], "On");
    // The driver keeps the brightness as a float: 19.840000152587890625.
    EXPECT_NEAR(strToFloat(shown[brightness]), 19.84, 1e-5);
    EXPECT_NEAR(strToFloat(shown[temperature]), -3.5, 1e-5);
    EXPECT_EQ(shown[serial], "4321");
    ASSERT_EQ(reads.size(), 6u);
    for (const TRunResult& read : reads) {
        ASSERT_EQ(read.Status, 0) << read.Err;
        const Json json = Json::parse(read.Out);
        EXPECT_EQ(json["brightness"], 19.84);
        EXPECT_EQ(json["temperature"], -3.5);
        EXPECT_EQ(json["serial"], "00004321");
    }
    // Every request of both went to the share: none it does not know.
    EXPECT_EQ(share.Process->err().find("unknown request"), std::string::npos)
        << share.Process->err();
    EXPECT_EQ(share.stop(), 0) << share.Process->err();
}

} // namespace
