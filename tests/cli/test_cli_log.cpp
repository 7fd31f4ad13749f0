// lumivar-cli log, run as the unattended logger runs: two meters on their own
// threads, ticks on the clock, the window's readings file and JSON lines,
// failures, stop signals and kills.
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"
#include "tests/cli/CliTest.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sqmsim::Fault;
using sqmsim::MeterSettings;
using Json = nlohmann::json;

MeterSettings meter(double brightness, unsigned serial)
{
    MeterSettings settings;
    settings.Brightness = brightness;
    settings.Serial = serial;
    return settings;
}

const std::string Header = std::string(ReadingsHeader) + "\r\n";

// The readings of a readings file, read through the window's own format.
struct TCsvReading {
    TDateTime Timestamp;
    double Brightness;
    std::string Serial;
};

class CliLog : public testing::Test {
protected:
    void SetUp() override
    {
        // The formats the logger writes under the C locale of runCli.
        setDateTimeFormats("%Y-%m-%d", "%H:%M:%S");
    }
    void TearDown() override { setDateTimeFormats(SavedDate, SavedTime); }

    std::vector<TCsvReading> csvReadings(std::size_t expectedSkipped = 1)
    {
        std::vector<TCsvReading> readings;
        const TReadingsFileSummary summary =
            ReadReadingsFile(Csv, [&readings](const TStoredReading& reading) {
                readings.push_back(
                    {reading.Timestamp, reading.Brightness, std::string(reading.Serial)});
            });
        EXPECT_EQ(summary.Skipped, expectedSkipped) << readWholeFile(Csv);
        return readings;
    }

    std::vector<Json> jsonLines(const std::string& text)
    {
        std::vector<Json> objects;
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        for (const std::string& line : linesOf(text))
            objects.push_back(Json::parse(line));
        return objects;
    }

    std::map<std::string, std::vector<Json>> byMeter(const std::vector<Json>& objects)
    {
        std::map<std::string, std::vector<Json>> meters;
        for (const Json& object : objects)
            meters[object["meter"]].push_back(object);
        return meters;
    }

    TempDir Dir;
    std::string Csv = Dir.file("readings.csv");
    std::string Jsonl = Dir.file("readings.jsonl");
    std::string SavedDate = shortDateFormat();
    std::string SavedTime = longTimeFormat();
};

// Every reading of a meter comes from a tick of its own: their times fall in
// distinct seconds, in order.
void expectOnePerTick(const std::vector<Json>& readings)
{
    for (std::size_t i = 1; i < readings.size(); ++i) {
        const std::string before = readings[i - 1]["time_utc"];
        const std::string after = readings[i]["time_utc"];
        EXPECT_LT(before.substr(0, 19), after.substr(0, 19));
    }
}

TEST_F(CliLog, TwoMetersGiveOneLinePerMeterPerTickInBothFiles)
{
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    sqmsim::LuSimulator serial(meter(20.5, 2222));
    const TRunResult result = runCli({"log", address(ethernet), serial.devicePath(), "--every",
                                      "1s", "--count", "3", "--csv", Csv, "--jsonl", Jsonl});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out, "");

    // The readings file: the window's header once, then whole lines only.
    const std::string csv = readWholeFile(Csv);
    EXPECT_EQ(csv.rfind(Header, 0), 0u) << csv;
    EXPECT_EQ(csv.find(Header, 1), std::string::npos) << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    std::map<std::string, std::vector<TCsvReading>> csvByMeter;
    for (const TCsvReading& reading : csvReadings())
        csvByMeter[reading.Serial].push_back(reading);
    ASSERT_EQ(csvByMeter.size(), 2u);
    ASSERT_EQ(csvByMeter["00001111"].size(), 3u);
    ASSERT_EQ(csvByMeter["00002222"].size(), 3u);
    for (const auto& [serialNumber, readings] : csvByMeter) {
        for (std::size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(readings[i].Brightness, serialNumber == "00001111" ? 19.84 : 20.5);
            if (i > 0) {
                EXPECT_GT(readings[i].Timestamp, readings[i - 1].Timestamp);
            }
        }
    }

    const auto jsonByMeter = byMeter(jsonLines(readWholeFile(Jsonl)));
    ASSERT_EQ(jsonByMeter.size(), 2u);
    const auto& ethernetLines = jsonByMeter.at(address(ethernet));
    const auto& serialLines = jsonByMeter.at(serial.devicePath());
    ASSERT_EQ(ethernetLines.size(), 3u);
    ASSERT_EQ(serialLines.size(), 3u);
    EXPECT_EQ(ethernetLines[0]["serial"], "00001111");
    EXPECT_EQ(serialLines[0]["serial"], "00002222");
    expectOnePerTick(ethernetLines);
    expectOnePerTick(serialLines);
}

TEST_F(CliLog, AMeterThatFailsOnOneTickGivesOneErrorLineAndIsBackOnTheNext)
{
    MeterSettings failingOnce = meter(19.84, 1111);
    failingOnce.ActiveFault = Fault::Garbage;
    failingOnce.FaultRequest = "rx";
    failingOnce.FaultCount = 1;
    sqmsim::LeSimulator ethernet(failingOnce);
    sqmsim::LuSimulator serial(meter(20.5, 2222));
    const TRunResult result = runCli({"log", address(ethernet), serial.devicePath(), "--every",
                                      "1s", "--count", "3", "--jsonl", "-"});
    EXPECT_EQ(result.Status, 0);

    const std::regex failure(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )" + address(ethernet) +
                             ": The reading returned from the SQM is not valid.\n");
    EXPECT_TRUE(std::regex_match(result.Err, failure)) << result.Err;

    const auto lines = byMeter(jsonLines(result.Out));
    EXPECT_EQ(lines.at(address(ethernet)).size(), 2u);
    EXPECT_EQ(lines.at(serial.devicePath()).size(), 3u);
}

TEST_F(CliLog, ASilentMeterDelaysNoOtherAndItsNextTicksAreSkipped)
{
    MeterSettings silent = meter(19.84, 1111);
    silent.ActiveFault = Fault::Silence;
    sqmsim::LeSimulator ethernet(silent);
    sqmsim::LuSimulator serial(meter(20.5, 2222));
    const TRunResult result = runCli({"log", address(ethernet), serial.devicePath(), "--every",
                                      "1s", "--count", "3", "--timeout", "10", "--jsonl", "-"});
    EXPECT_EQ(result.Status, 0);

    const auto serialLines = byMeter(jsonLines(result.Out)).at(serial.devicePath());
    ASSERT_EQ(serialLines.size(), 3u) << result.Out;
    expectOnePerTick(serialLines);

    // The silent meter's first reading waits out its time-out of 10 s; the
    // two ticks meanwhile are skipped for it and for it alone.
    const std::vector<std::string> errors = linesOf(result.Err);
    ASSERT_EQ(errors.size(), 3u) << result.Err;
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(errors[i].find(" " + address(ethernet) + ": This tick is skipped"),
                  std::string::npos)
            << errors[i];
    EXPECT_NE(errors[2].find(" " + address(ethernet) + ": " + ESqm::Prefix +
                             "SQM did not return the requested reading. Please verify"),
              std::string::npos)
        << errors[2];
    // The serial meter's last reading was in before the silent meter gave up.
    const std::string lastSerial = serialLines.back()["time_utc"];
    EXPECT_LT(lastSerial, errors[2].substr(0, 24));
}

TEST_F(CliLog, AFailedWriteIsReportedAndTheRunGoesOn)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    const TRunResult result = runCli({"log", address(ethernet), "--every", "1s", "--count", "2",
                                      "--jsonl", "/dev/full", "--csv", Csv});
    EXPECT_EQ(result.Status, 0);
    const std::vector<std::string> errors = linesOf(result.Err);
    ASSERT_EQ(errors.size(), 2u) << result.Err;
    for (const std::string& error : errors)
        EXPECT_NE(error.find(address(ethernet) +
                             ": Could not save reading to /dev/full: No space left on device"),
                  std::string::npos)
            << error;
    EXPECT_EQ(csvReadings().size(), 2u);
}

TEST_F(CliLog, WithoutFilesEachReadingIsALineOnStandardOutput)
{
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    const TRunResult result = runCli({"log", address(ethernet), "--every", "1s", "--count", "2"});
    EXPECT_EQ(result.Status, 0);
    const std::vector<std::string> lines = linesOf(result.Out);
    ASSERT_EQ(lines.size(), 2u) << result.Out;
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ \S+  19\.84 mag/arcsec2  NELM 5\.4  )"
                                                      R"(12\.3 C  serial 00001111  )" +
                                                      address(ethernet))))
            << line;
}

// Whole lines in both files: the readings file's header once at its start,
// then data lines that read back; JSON lines that each parse. Tells how many
// readings the readings file holds.
std::size_t expectWholeLines(const std::string& csv, const std::string& jsonl)
{
    std::size_t readings = 0;
    if (!csv.empty()) {
        EXPECT_EQ(csv.rfind(Header, 0), 0u);
        EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n") << "torn line at the end";
        const std::vector<std::string> lines = linesOf(csv);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            TStoredReading reading;
            EXPECT_TRUE(ParseReadingLine(lines[i], reading)) << "line " << i << ": " << lines[i];
            ++readings;
        }
    }
    if (!jsonl.empty()) {
        EXPECT_EQ(jsonl.back(), '\n') << "torn line at the end";
        for (const std::string& line : linesOf(jsonl)) {
            const Json object = Json::parse(line, nullptr, false);
            EXPECT_TRUE(object.is_object() && object.size() == 13) << line;
        }
    }
    return readings;
}

TEST_F(CliLog, StopSignalsEndTheRunWithWholeLinesAndStatus0)
{
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    sqmsim::LuSimulator serial(meter(20.5, 2222));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(Csv);
        std::filesystem::remove(Jsonl);
        const auto logger = startCli({"log", address(ethernet), serial.devicePath(), "--every",
                                      "1s", "--csv", Csv, "--jsonl", Jsonl});
        ASSERT_TRUE(eventually([&] { return linesOf(readWholeFile(Csv)).size() >= 5; }));
        logger->signal(signal);
        EXPECT_EQ(logger->wait(60s), 0);
        EXPECT_EQ(logger->err(), "");
        EXPECT_GE(expectWholeLines(readWholeFile(Csv), readWholeFile(Jsonl)), 4u);
    }
}

TEST_F(CliLog, AStopSignalDoesNotWaitForAReadingThatHangs)
{
    MeterSettings silent;
    silent.ActiveFault = Fault::Silence;
    sqmsim::LeSimulator hanging(silent);
    const auto logger =
        startCli({"log", address(hanging), "--every", "1s", "--timeout", "30", "--csv", Csv});
    // The first tick's reading is sent and waits for its reply.
    ASSERT_TRUE(eventually([&] { return hanging.received().find("ix") != std::string::npos; }));
    logger->signal(SIGTERM);
    // Well before the reading's own time-out of 30 s.
    EXPECT_EQ(logger->wait(20s), 0);
    EXPECT_EQ(logger->err(), "");
    EXPECT_FALSE(std::filesystem::exists(Csv));
}

TEST_F(CliLog, AClosedStandardOutputEndsTheRunWithOneMessage)
{
    // `log --jsonl - | head -n 1`: once head has its line and is gone, the
    // next reading finds standard output closed.
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    const TRunResult result =
        runProgram({"/bin/bash", "-c",
                    "\"$0\" log \"$1\" --every 1s --jsonl - --csv \"$2\" | head -n 1; "
                    "echo \"status ${PIPESTATUS[0]}\" >&2",
                    CliPath, address(ethernet), Csv},
                   {{"LC_ALL", "C"}, {"TZ", "UTC"}, {"XDG_CONFIG_HOME", "/nonexistent"}}, 60s);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(linesOf(result.Out).size(), 1u) << result.Out;
    EXPECT_EQ(result.Err,
              "lumivar-cli: standard output was closed, so the log ends here.\nstatus 0\n");
    // The reading whose line found it closed still went to the readings file.
    EXPECT_GE(csvReadings().size(), 2u);
}

TEST_F(CliLog, AReadingsFileEmptiedByLogRotationGetsItsHeaderAgain)
{
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    // Made empty before the run (logrotate's create)...
    writeWholeFile(Csv, "");
    const TRunResult result =
        runCli({"log", address(ethernet), "--every", "1s", "--count", "1", "--csv", Csv});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(readWholeFile(Csv).rfind(Header, 0), 0u) << readWholeFile(Csv);
    EXPECT_EQ(csvReadings().size(), 1u);

    // ... or emptied while it runs (copytruncate).
    const auto logger = startCli({"log", address(ethernet), "--every", "1s", "--csv", Csv});
    ASSERT_TRUE(eventually([&] { return linesOf(readWholeFile(Csv)).size() >= 3; }));
    std::filesystem::resize_file(Csv, 0);
    ASSERT_TRUE(eventually([&] { return linesOf(readWholeFile(Csv)).size() >= 2; }));
    logger->signal(SIGTERM);
    EXPECT_EQ(logger->wait(60s), 0);
    EXPECT_EQ(readWholeFile(Csv).rfind(Header, 0), 0u) << readWholeFile(Csv);
    EXPECT_GE(csvReadings().size(), 1u);
}

// Whether the logger blocks the stop signals, as it does once it is set up,
// so that its signal thread takes them. Before that the process may still be
// the test's child on its way to the program, or the program starting a
// thread, with every signal blocked for a moment: SIGHUP tells those apart.
bool blocksStopSignals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool logger = false;
    while (std::getline(status, line)) {
        if (line.rfind("Name:", 0) == 0)
            logger = line.find("lumivar-cli") != std::string::npos;
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            const unsigned long long stop = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
            return logger && (mask & stop) == stop && (mask & (1ULL << (SIGHUP - 1))) == 0;
        }
    }
    return false;
}

// A time zone whose summer time ends twenty minutes from now, at noon: its
// clock then goes back from 12:00 to 11:00, so now is 11:40 the first time
// round of the repeated hour, and the next round hour, 11:00 winter time,
// is 80 minutes away. The rule is one of TZ's own (POSIX), with an offset
// made for it, so the C library follows it.
struct TRepeatedHourZone {
    std::string Tz;
    std::chrono::sys_seconds Change;
    long SummerOffset; // seconds east of UTC
};

TRepeatedHourZone repeatedHourZone()
{
    using namespace std::chrono;
    const auto change = ceil<minutes>(system_clock::now() + 20min);
    const auto sinceMidnight = duration_cast<seconds>(change.time_since_epoch() % days(1));
    const seconds summer = 12h - sinceMidnight; // east of UTC: noon at the change
    const std::time_t localChange = system_clock::to_time_t(change + summer);
    std::tm local{};
    ::gmtime_r(&localChange, &local);
    // POSIX counts hours west of UTC.
    auto west = [](seconds east) {
        const long long s = -east.count();
        const long long a = s < 0 ? -s : s;
        return std::string(s < 0 ? "-" : "") + std::to_string(a / 3600) + ":" +
               std::to_string(a / 60 % 60) + ":" + std::to_string(a % 60);
    };
    // Summer time from the day's start (the day counted from 0) to noon.
    const std::string day = std::to_string(local.tm_yday);
    return {"XST" + west(summer - 1h) + "XDT" + west(summer) + "," + day + "/0," + day + "/12",
            sys_seconds(duration_cast<seconds>(change.time_since_epoch())),
            static_cast<long>(summer.count())};
}

TEST_F(CliLog, StopSignalsInTheRepeatedHourEndTheRunAtOnce)
{
    sqmsim::LeSimulator ethernet(meter(19.84, 1111));
    const TRepeatedHourZone zone = repeatedHourZone();
    {
        // The C library has the zone as meant: an hour less from the change.
        const std::time_t before = std::chrono::system_clock::to_time_t(zone.Change) - 1;
        const std::time_t after = before + 1;
        const char* const tz = std::getenv("TZ");
        const std::optional<std::string> saved =
            tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", zone.Tz.c_str(), 1);
        ::tzset();
        std::tm local{};
        ::localtime_r(&before, &local);
        EXPECT_EQ(local.tm_gmtoff, zone.SummerOffset) << zone.Tz;
        EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 11 * 60 + 59) << zone.Tz;
        ::localtime_r(&after, &local);
        EXPECT_EQ(local.tm_gmtoff, zone.SummerOffset - 3600) << zone.Tz;
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Every hour: the next tick is 11:00 winter time, after the change;
        // a logger that loops until the change holds its stop back.
        const auto logger =
            startCli({"log", address(ethernet), "--every", "1h", "--csv", Csv}, {{"TZ", zone.Tz}});
        ASSERT_TRUE(eventually([&] { return blocksStopSignals(logger->pid()); }));
        logger->signal(signal);
        EXPECT_EQ(logger->wait(30s), 0);
        EXPECT_EQ(logger->err(), "");
        EXPECT_FALSE(std::filesystem::exists(Csv));
    }
}

TEST_F(CliLog, KilledAtRandomMomentsItNeverLeavesATornLine)
{
    // Many meters, so that each tick writes a burst of lines; the kills aim
    // at the moments just after a tick, when those lines go out.
    std::vector<std::unique_ptr<sqmsim::LeSimulator>> meters;
    std::vector<std::string> args{"log"};
    for (unsigned i = 0; i < 8; ++i) {
        meters.push_back(std::make_unique<sqmsim::LeSimulator>(meter(18 + i * 0.25, 100 + i)));
        args.push_back(address(*meters.back()));
    }
    for (const char* option : {"--every", "1s", "--csv", "", "--jsonl", ""})
        args.emplace_back(option);
    args[args.size() - 3] = Csv;
    args[args.size() - 1] = Jsonl;

    const unsigned randomStart = std::random_device{}();
    SCOPED_TRACE("random start " + std::to_string(randomStart));
    std::mt19937 random(randomStart);
    std::uniform_int_distribution<int> afterTick(0, 40);
    std::uniform_int_distribution<int> anywhere(0, 999);

    std::size_t readings = 0;
    for (int kill = 0; kill < 15; ++kill) {
        const auto logger = startCli(args);
        const std::size_t before = linesOf(readWholeFile(Jsonl)).size();
        ASSERT_TRUE(eventually([&] { return linesOf(readWholeFile(Jsonl)).size() > before; }));
        // The next whole second is the next tick; most kills land in its
        // burst of writes, the others anywhere in the second.
        const auto now = std::chrono::system_clock::now();
        const auto tick = std::chrono::ceil<std::chrono::seconds>(now);
        const int ms = kill % 3 == 2 ? anywhere(random) : afterTick(random);
        std::this_thread::sleep_until(tick + std::chrono::milliseconds(ms));
        logger->signal(SIGKILL);
        EXPECT_EQ(logger->wait(60s), 128 + SIGKILL);
        readings = expectWholeLines(readWholeFile(Csv), readWholeFile(Jsonl));
        if (HasFailure())
            break;
    }
    EXPECT_GE(readings, 15u);
}

} // namespace
