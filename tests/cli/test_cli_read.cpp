// lumivar-cli read, find's and log's argument checks, --help and --version,
// run as a user runs them.
#include "meters/Dm_SQMBase.h"
#include "tests/cli/CliTest.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sqmsim::Fault;
using sqmsim::MeterSettings;
using OrderedJson = nlohmann::ordered_json;

// A reply with the temperature padded by a space where a minus sign would stand; the tests expect
// it to be read as 31.2.
const std::string RealReading = "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C";
const std::string RealInfo = "i,00000004,00000003,00000057,00003911";

MeterSettings meterSettings(double brightness, double temperature, unsigned serial)
{
    // Settings not named here keep the defaults of MeterSettings.
    MeterSettings settings;
    settings.Brightness = brightness;
    settings.Temperature = temperature;
    settings.Serial = serial;
    return settings;
}

// Milliseconds since 1970 of "2026-12-17T21:05:07.123" (the first 23 characters).
long long isoMs(const std::string& text)
{
    using namespace std::chrono;
    // The fields are cut out at fixed positions, so the text must have its full width with leading
    // zeros: year at 0, month at 5, day at 8.
    const year_month_day date{year(std::stoi(text.substr(0, 4))),
                              month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                              day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
    const long long days = sys_days(date).time_since_epoch().count();
    // "1970-01-02T01:02:03.004" gives 1 day, then 25 hours, then 1502 minutes, or 90120000 ms, and
    // with the seconds and milliseconds 90123004. What follows the first 23 characters is ignored,
    // so a local time counts as if it were UTC.
    return ((days * 24 + std::stoi(text.substr(11, 2))) * 60 + std::stoi(text.substr(14, 2))) *
               60000LL +
           std::stoi(text.substr(17, 2)) * 1000LL + std::stoi(text.substr(20, 3));
}

// Three digits of milliseconds are required, which keeps the text at the fixed width that isoMs
// cuts up.
const std::regex utcPattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
const std::regex localPattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// The one JSON object of a successful read --json.
OrderedJson readJson(const std::vector<std::string>& args,
                     TChildProcess::TEnvironment environment = {})
{
    // The checks below are EXPECTs because ASSERT cannot be used in a function that returns a
    // value. After a failed run the parse throws on empty output, which ends the test.
    const TRunResult result = runCli(args, std::move(environment));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    // A script may read the output line by line, so the object must not be spread over several
    // lines.
    EXPECT_EQ(linesOf(result.Out).size(), 1u) << result.Out;
    return OrderedJson::parse(result.Out);
}

TEST(CliRead, JsonObjectHasExactlyTheKeysInOrder)
{
    sqmsim::LeSimulator simulator(meterSettings(19.84, -3.5, 1234));
    // POSIX writes TZ offsets with the sign turned round: XYZ-05:30 is a zone 5 hours 30 minutes
    // ahead of UTC. The half hour also shows that the minutes of the offset are kept.
    const OrderedJson json =
        readJson({"read", address(simulator), "--json"}, {{"TZ", "XYZ-05:30"}});

    // The keys are collected in the order written, which OrderedJson keeps; the plain json type
    // would sort them by name and hide a wrong order.
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time_utc", "time_local", "brightness", "temperature",
                                              "nelm", "frequency_hz", "counts", "period_s",
                                              "protocol", "model", "feature", "serial", "meter"}));
    EXPECT_EQ(json["brightness"], 19.84);
    EXPECT_EQ(json["temperature"], -3.5);
    // The limiting magnitude is a computed value, so it is compared within a tolerance, while the
    // values around it must match exactly.
    EXPECT_NEAR(json["nelm"].get<double>(), 5.385, 0.001);
    EXPECT_EQ(json["frequency_hz"], 22921);
    EXPECT_EQ(json["counts"], 20);
    // The comparison above would also accept 20.0, since the JSON library compares numbers by
    // value; this line insists on an integer.
    EXPECT_TRUE(json["counts"].is_number_integer());
    EXPECT_EQ(json["period_s"], 0);
    // The unit's numbers are strings, which keeps their leading zeros.
    EXPECT_EQ(json["protocol"], "00000004");
    EXPECT_EQ(json["model"], "00000003");
    EXPECT_EQ(json["feature"], "00000057");
    EXPECT_EQ(json["serial"], "00001234");
    EXPECT_EQ(json["meter"], address(simulator));

    // One moment, written in UTC and on the local clock 5:30 ahead of it.
    const std::string utc = json["time_utc"];
    const std::string local = json["time_local"];
    EXPECT_TRUE(std::regex_match(utc, utcPattern)) << utc;
    EXPECT_TRUE(std::regex_match(local, localPattern)) << local;
    // The date and time take 23 characters, so the offset begins at index 23.
    EXPECT_EQ(local.substr(23), "+05:30");
    // isoMs ignores the offset, so the difference of the two is the offset itself: 330 minutes, or
    // 19800000 ms.
    EXPECT_EQ(isoMs(local) - isoMs(utc), (5 * 60 + 30) * 60000LL);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The clock is read after the run, and a minute is allowed for a slow machine.
    EXPECT_LE(now - isoMs(utc), 60000);
}

TEST(CliRead, HumanLineHasTheValuesAtAGlance)
{
    sqmsim::LeSimulator simulator(meterSettings(19.84, -3.5, 1234));
    // The locale decides between the signs for squared and degree and their plain ASCII forms; the
    // numbers stay the same in all three cases.
    const struct {
        std::string Locale, Units;
    } cases[] = {
        {"C.UTF-8", "19.84 mag/arcsec\u00B2  NELM 5.4  -3.5 \u00B0C"},
        {"C", "19.84 mag/arcsec2  NELM 5.4  -3.5 C"},
        // A decimal comma in the user's locale changes no number.
        {"de_DE.UTF-8", "19.84 mag/arcsec\u00B2  NELM 5.4  -3.5 \u00B0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        const TRunResult result = runCli({"read", address(simulator)}, {{"LC_ALL", c.Locale}});
        EXPECT_EQ(result.Status, 0) << result.Err;
        // The date and time as the window shows them, in the locale's formats.
        const std::regex line(
            "\\S+ \\S+  " +
            std::regex_replace(c.Units, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
            "  serial 00001234\n");
        // The whole output must match, so no second line may follow. The units are escaped first
        // because their points would otherwise match any character. Date and time are just two
        // runs of non-blanks, as their form depends on the locale.
        EXPECT_TRUE(std::regex_match(result.Out, line)) << result.Out;
    }
}

TEST(CliRead, DecimalCommaLocaleWritesJsonNumbersWithAPoint)
{
    sqmsim::LeSimulator simulator(meterSettings(19.84, -3.5, 1234));
    const TRunResult result =
        runCli({"read", address(simulator), "--json"}, {{"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(result.Status, 0);
    // The raw text is searched instead of a parsed object, so that the way the numbers are written
    // is what is tested. A comma written inside a number would break the JSON.
    EXPECT_NE(result.Out.find("\"brightness\":19.84,\"temperature\":-3.5,"), std::string::npos)
        << result.Out;
}

TEST(CliRead, SerialMeterOnAPseudoTerminal)
{
    // The simulator offers a pseudo-terminal, and its path is given to the program in place of a
    // serial port.
    sqmsim::LuSimulator simulator(meterSettings(20.5, 22, 42));
    const OrderedJson json = readJson({"read", simulator.devicePath(), "--json"});
    EXPECT_EQ(json["brightness"], 20.5);
    EXPECT_EQ(json["temperature"], 22);
    EXPECT_EQ(json["serial"], "00000042");
    EXPECT_EQ(json["meter"], simulator.devicePath());

    const TRunResult human = runCli({"read", simulator.devicePath(), "--baud", "115200"});
    EXPECT_EQ(human.Status, 0) << human.Err;
    // The search starts at the two blanks after the time, which is left out because it changes
    // from run to run. A whole temperature is written without decimals, and brightness keeps two.
    EXPECT_NE(human.Out.find("  20.50 mag/arcsec2  NELM 5.8  22 C  serial 00000042\n"),
              std::string::npos)
        << human.Out;
}

TEST(CliRead, RealMetersRepliesThroughTheSimulatorProgram)
{
    // The replies are handed to the simulator as fixed texts, so the values expected below can be
    // read off them.
    const TSimProgram simulator({"--rx-reply", RealReading, "--ix-reply", RealInfo});
    const OrderedJson json = readJson({"read", simulator.address(), "--json"});
    EXPECT_EQ(json["brightness"], 18.73);
    EXPECT_EQ(json["temperature"], 31.2);
    EXPECT_EQ(json["frequency_hz"], 4);
    // Leading zeros go when a field becomes a number, 0000130978c giving 130978, but stay in the
    // unit's fields further down, which are text.
    EXPECT_EQ(json["counts"], 130978);
    EXPECT_EQ(json["period_s"], 0.284);
    EXPECT_EQ(json["protocol"], "00000004");
    EXPECT_EQ(json["model"], "00000003");
    EXPECT_EQ(json["feature"], "00000057");
    EXPECT_EQ(json["serial"], "00003911");
}

TEST(CliRead, FieldsTheReadingCanDoWithoutAreNullWhenTheyDoNotConvert)
{
    // Each bad field keeps the width of the real reply and is spoilt inside: an x in the
    // frequency, a question mark in the counts, a second point in the period. The brightness is
    // still read, and the run still succeeds.
    const TSimProgram simulator(
        {"--rx-reply", "r, 18.73m,00000x0004Hz,000013097?c,00000.0.284s, 031.2C"});
    const OrderedJson json = readJson({"read", simulator.address(), "--json"});
    EXPECT_EQ(json["brightness"], 18.73);
    EXPECT_TRUE(json["frequency_hz"].is_null());
    EXPECT_TRUE(json["counts"].is_null());
    EXPECT_TRUE(json["period_s"].is_null());
}

const std::string Prefix = ESqm::Prefix;
// This message comes without the prefix that the other failures carry.
const std::string NotValid = "The reading returned from the SQM is not valid.";

TEST(CliRead, EthernetFailuresGiveTheMetersMessageAndStatus1)
{
    // Silence and half a line give the same message, since a line that never ends is no reply. A
    // bare line end is an answer, though an empty one, and has a message of its own.
    const struct {
        const char* Name;
        Fault ActiveFault;
        std::string Message;
    } cases[] = {
        {"silent", Fault::Silence,
         Prefix + "SQM did not return the requested reading.\nPlease verify that the IP address "
                  "and port number are correct; try increasing the time out value."},
        {"half line", Fault::HalfLine,
         Prefix + "SQM did not return the requested reading.\nPlease verify that the IP address "
                  "and port number are correct; try increasing the time out value."},
        {"bare line end", Fault::BareLineEnd,
         Prefix + "SQM-LE did not return the requested reading.\nPlease try again later."},
        {"garbage", Fault::Garbage, NotValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MeterSettings settings;
        settings.ActiveFault = c.ActiveFault;
        sqmsim::LeSimulator simulator(settings);
        // The loop makes two runs for each fault, with and without --json; the second entry merely
        // stands for the run without it. Both have a time-out of 1 second, so that the silent
        // cases end soon.
        for (const char* json : {"--json", "--timeout"}) {
            std::vector<std::string> args{"read", address(simulator), "--timeout", "1"};
            if (std::string(json) == "--json")
                args.push_back(json);
            const TRunResult result = runCli(args);
            EXPECT_EQ(result.Status, 1);
            // Nothing may reach standard output on failure, with --json either, so a script does
            // not take a message for a reading.
            EXPECT_EQ(result.Out, "");
            EXPECT_EQ(result.Err, c.Message + "\n");
        }
    }

    // Nothing listens on this port, so connecting fails at once, in contrast to the faults above,
    // where the meter is reached but answers badly.
    const TRunResult refused = runCli({"read", "127.0.0.1:" + std::to_string(closedTcpPort())});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err, Prefix +
                               "Could not connect with SQM-LE.\nPlease verify that the IP address "
                               "and port number are correct; the meter may be connected to "
                               "another user.\n");
}

TEST(CliRead, SerialFailuresGiveTheMetersMessageAndStatus1)
{
    const struct {
        const char* Name;
        Fault ActiveFault;
        std::string Message;
    } cases[] = {
        // The serial meter waits out its own fixed time-outs here, 5 s.
        {"silent", Fault::Silence, Prefix + "SQM-LU/R did not return the requested reading.\n"},
        {"garbage", Fault::Garbage, NotValid},
        // Half a reading reply holds a brightness, but no temperature.
        {"half line", Fault::HalfLine, NotValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MeterSettings settings;
        settings.ActiveFault = c.ActiveFault;
        // The fault is set for the reading request. Half a line is expected to give the message
        // for an invalid reading here, unlike on Ethernet, where it counts as no reply.
        settings.FaultRequest = "rx";
        sqmsim::LuSimulator simulator(settings);
        const TRunResult result = runCli({"read", simulator.devicePath()});
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, c.Message + "\n");
    }

    // A path in a fresh temporary folder is certain not to exist, whatever devices the machine
    // has.
    TempDir dir;
    const TRunResult missing = runCli({"read", dir.file("ttyUSB9")});
    EXPECT_EQ(missing.Status, 1);
    // rfind with position 0 tests for a beginning, so more text may follow the first line of the
    // message.
    EXPECT_EQ(missing.Err.rfind(Prefix + "Could not connect with SQM-LU/R.\n", 0), 0u)
        << missing.Err;
}

TEST(CliArguments, UsageErrorsGiveStatus2WithTheUsage)
{
    // Numbers are tried just outside their ranges: time-outs of 0 and 31 for 1 to 30, periods of
    // 0.5s and 25h for 1s to 24h, and port 65536, one above the highest.
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"read", "two words"}, "'two words' is not a meter address"},
        {{"read", "COM0"}, "'COM0' is not a meter address"},
        {{"read", "[fe80::1"}, "is not a meter address"},
        // Never looked up as a host name; the message shows the forms.
        {{"read", "nota:meter:address:at:all"},
         "'nota:meter:address:at:all' is not a meter address. Give HOST[:PORT]"},
        {{"read", "192.0.2.1:10001:10002"}, "is not a meter address. Give HOST[:PORT]"},
        {{"read"}, "Give a meter address, or --settings"},
        {{"read", "127.0.0.1", "127.0.0.2"}, "127.0.0.2"},
        {{"read", "127.0.0.1", "--frobnicate"}, "--frobnicate"},
        {{"read", "127.0.0.1", "--timeout", "0"}, "Timeout must be between 1 and 30 inclusively."},
        {{"read", "127.0.0.1", "--timeout", "31"}, "Timeout must be between 1 and 30 inclusively."},
        {{"read", "/dev/ttyUSB0", "--baud", "fast"}, "'fast' is not a line speed"},
        {{"log", "127.0.0.1", "--every", "5"}, "'5' has no unit"},
        {{"log", "127.0.0.1", "--every", "0.5s"}, "The period must be at least 1s."},
        {{"log", "127.0.0.1", "--every", "25h"}, "The period must be at most 24h."},
        {{"log", "127.0.0.1", "--every", "5x"}, "'5x' is not a period"},
        {{"log", "127.0.0.1"}, "--every"},
        {{"log", "--every", "1s"}, "Give a meter address, or --settings"},
        {{"log", "127.0.0.1", "--every", "1s", "--count", "0"}, "--count needs a whole number"},
        {{"log", "127.0.0.1", "--every", "1s", "--csv", "/nonexistent-folder/readings.csv"},
         "the folder /nonexistent-folder does not exist"},
        {{"log", "127.0.0.1", "--every", "1s", "--jsonl", "/"}, "is a folder"},
        {{"find", "--broadcast", "everywhere"}, "--broadcast needs an IPv4 address"},
        {{"find", "--wait", "-1"}, "--wait must be a whole number from 0 to 60"},
        {{"find", "--discovery-port", "65536"}, "--discovery-port must be"},
        {{}, "subcommand"},
        {{"frobnicate"}, "subcommand"},
    };
    for (const auto& c : cases) {
        const TRunResult result = runCli(c.Args);
        // Args is empty in one case, and back() must not be called on an empty vector.
        SCOPED_TRACE(c.Args.empty() ? "(nothing)" : c.Args.back());
        EXPECT_EQ(result.Status, 2);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err.rfind("lumivar-cli: ", 0), 0u) << result.Err;
        // Only a part of the message is compared, because the usage follows it on the same stream.
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find("Usage: lumivar-cli"), std::string::npos) << result.Err;
    }
}

TEST(CliArguments, HelpOnEveryCommandHasExamples)
{
    // The last entry uses -h, so the short form is covered too.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"read", "--help"}, {"log", "--help"}, {"find", "-h"}}) {
        SCOPED_TRACE(args.front());
        const TRunResult result = runCli(args);
        EXPECT_EQ(result.Status, 0);
        EXPECT_NE(result.Out.find("Usage: lumivar-cli"), std::string::npos) << result.Out;
        // An example has to follow directly on the heading, so an empty section would fail.
        EXPECT_NE(result.Out.find("Examples:\n  lumivar-cli "), std::string::npos) << result.Out;
    }
}

TEST(CliArguments, VersionIsTheProjects)
{
    const TRunResult result = runCli({"--version"});
    EXPECT_EQ(result.Status, 0);
    // The version is three numbers and the line holds nothing else, such as a suffix.
    EXPECT_TRUE(std::regex_match(result.Out, std::regex("lumivar-cli \\d+\\.\\d+\\.\\d+\n")))
        << result.Out;
}

// The window's settings in a temporary home.
class CliSettings : public testing::Test {
protected:
    void writeConfig(const std::string& line)
    {
        // The folder and the file name must be those the program looks for below XDG_CONFIG_HOME,
        // or it would report that the settings file does not exist.
        const fs::path folder = Home.path() / "Velloran/Lumivar/1.3";
        fs::create_directories(folder);
        // The file is written with Windows line ends, and the line given becomes the value of
        // Config-1.
        writeWholeFile(folder / "lumivar.ini",
                       "[SQM]\r\nConfig-1=" + line + "\r\nTimer=15\r\nStore=0\r\n");
    }
    TRunResult read(std::vector<std::string> args)
    {
        // The variable points the program at the temporary home, so a test does not depend on the
        // settings of the user who runs it.
        return runCli(args, {{"XDG_CONFIG_HOME", Home.path().string()}});
    }

    TempDir Home;
};

TEST_F(CliSettings, ReadsTheMeterTheWindowIsSetTo)
{
    sqmsim::LeSimulator ethernet(meterSettings(19.84, -3.5, 1234));
    // The line holds name, kind, IP address, port, time-out in milliseconds, serial port and line
    // speed. The serial fields are filled even for an Ethernet meter, which does not use them.
    writeConfig("\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, " + std::to_string(ethernet.tcpPort()) +
                ", 5000, COM1, 115200");
    TRunResult result = read({"read", "--settings", "--json"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    OrderedJson json = OrderedJson::parse(result.Out);
    EXPECT_EQ(json["serial"], "00001234");
    EXPECT_EQ(json["meter"], address(ethernet));

    sqmsim::LuSimulator serial(meterSettings(20.5, 22, 42));
    // The kind is in small letters here and the IP address is (null); neither may keep a serial
    // meter from being read.
    writeConfig("\"SQM0\", \"lu (usb)\", (null), 10001, 8000, " + serial.devicePath() + ", 115200");
    result = read({"read", "--settings", "--json"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    json = OrderedJson::parse(result.Out);
    EXPECT_EQ(json["serial"], "00000042");
    EXPECT_EQ(json["meter"], serial.devicePath());
}

TEST_F(CliSettings, SettingsThatNameNoMeterAreAUsageError)
{
    // No settings file has been written yet, as each test gets a Home of its own.
    TRunResult result = read({"read", "--settings"});
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("settings file"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("does not exist"), std::string::npos) << result.Err;

    // The file holds milliseconds and the message speaks of seconds: 500 is half a second and so
    // below the lowest allowed. An address of (null) counts as blank.
    const struct {
        std::string Line, Message;
    } cases[] = {
        {"\"SQM0\", \"LE (Ethernet)\", (null), 10001, 8000, COM1, 115200",
         "A non-blank IP Address must be entered."},
        {"\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, 70000, 8000, COM1, 115200",
         "Port must be between 1 and 65535 inclusively."},
        {"\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, 10001, 500, COM1, 115200",
         "Timeout must be between 1 and 30 inclusively."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        writeConfig(c.Line);
        result = read({"read", "--settings"});
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    }
    // A meter address beside --settings is one meter too many for read.
    writeConfig("\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, 10001, 8000, COM1, 115200");
    result = read({"read", "127.0.0.1", "--settings"});
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("Give one meter"), std::string::npos) << result.Err;
}

} // namespace
