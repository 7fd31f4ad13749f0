// lumivar-cli log as a station: a hundred meters on one event loop, the list
// of meters in a file, the readings store, and the open files many meters
// need.
#include "output/JsonReading.h"
#include "output/PostgresStore.h"
#include "output/SqliteStore.h"
#include "platform/DateTime.h"
#include "tests/cli/CliTest.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sqmsim::Fault;
using sqmsim::LeOptions;
using sqmsim::LeSimulator;
using sqmsim::MeterSettings;
using Json = nlohmann::json;

// The readings of a meter keep the order of their lines, which is the order of the ticks. A line
// that is not JSON throws and so fails the test.
std::map<std::string, std::vector<Json>> jsonByMeter(const std::string& text)
{
    std::map<std::string, std::vector<Json>> meters;
    for (const std::string& line : linesOf(text)) {
        const Json object = Json::parse(line);
        meters[object["meter"]].push_back(object);
    }
    return meters;
}

// A time that cannot be read fails the test but does not stop it; the caller then goes on with the
// epoch.
TUtcTime timeOf(const Json& object)
{
    TUtcTime moment{};
    EXPECT_TRUE(isoTextToTime(object["time_utc"].get<std::string>(), moment));
    return moment;
}

class CliStation : public testing::Test {
protected:
    // Each call writes a new file, so one test can hold several lists. The stream is closed on
    // return, before the program reads the list.
    std::string meterFile(const std::vector<std::string>& lines)
    {
        const std::string name = Dir.file("meters-" + std::to_string(++Files) + ".txt");
        std::ofstream file(name);
        for (const std::string& line : lines)
            file << line << "\n";
        return name;
    }

    TempDir Dir;
    // Numbers the meter lists; meterFile raises it first, so the names start at meters-1.txt.
    int Files = 0;
};

// The station's tests of its store, for each kind of store.
class CliStationStore : public CliStation, public testing::WithParamInterface<StoreKind> {
protected:
    bool postgres() const { return GetParam() == StoreKind::Postgres; }

    // The fixture already has testing::Test as a base through CliStation, so it takes its
    // parameter from WithParamInterface; TestWithParam would bring in a second testing::Test.
    TestStore Store{GetParam()};
};

// Just the tests declared with CliStationStore run once for each store; those of CliStation run a
// single time.
INSTANTIATE_TEST_SUITE_P(Stores, CliStationStore,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// A hundred meters, one silent and one refusing: every other meter's line is
// in each tick, taken within the time-out after its tick.
TEST_F(CliStation, AHundredMetersOneSilentOneRefusing)
{
    constexpr std::size_t Meters = 100;
    constexpr std::size_t Silent = 37;
    constexpr std::size_t Refusing = 73;
    constexpr int PeriodS = 3;
    // Two periods long, so the silent meter's wait covers ticks that the station has to skip for
    // it while the others go on.
    constexpr int TimeoutS = 6;
    MeterSettings settings;
    settings.Serial = 5000;
    LeOptions options;
    options.Meters = Meters;
    LeSimulator simulators(settings, options);
    // The settings of this one meter are fetched, changed and put back; the other ninety-nine keep
    // answering.
    MeterSettings silent = simulators.settings(Silent);
    silent.ActiveFault = Fault::Silence;
    simulators.setSettings(Silent, silent);
    const RefusingPort refusing;

    // The comment takes index 0, so meter n stands at lines[1 + n], and at line n + 2 of the file.
    std::vector<std::string> lines = {"# the test's network"};
    // The refusing port takes the place of meter 73, whose simulator is then not used.
    for (std::size_t meter = 0; meter < Meters; ++meter)
        lines.push_back(meter == Refusing ? "127.0.0.1:" + std::to_string(refusing.port())
                                          : address(simulators, meter));
    const std::string list = meterFile(lines);
    const std::string jsonl = Dir.file("readings.jsonl");
    const TRunResult result =
        runCli({"log", "--meters", list, "--every", std::to_string(PeriodS) + "s", "--count", "3",
                "--timeout", std::to_string(TimeoutS), "--jsonl", jsonl});
    // Meters that fail do not make the run fail: the status is still 0.
    EXPECT_EQ(result.Status, 0) << result.Err;

    const auto readings = jsonByMeter(readWholeFile(jsonl));
    // The silent and the refusing meter leave no line at all, not even an empty one.
    EXPECT_EQ(readings.size(), Meters - 2);
    EXPECT_EQ(readings.count(lines[1 + Silent]), 0u);
    EXPECT_EQ(readings.count(lines[1 + Refusing]), 0u);
    // The ticks fall on the clock's multiples of the period.
    TUtcTime first = TUtcTime::max();
    // The earliest reading of all the meters, from which the first tick is worked out.
    for (const auto& [meter, objects] : readings)
        for (const Json& object : objects)
            first = std::min(first, timeOf(object));
    // The tick is the last multiple of the period at or before the earliest reading. For
    // 20:00:07.400 the whole second is 7 and leaves 1 when divided by 3, so the tick was at
    // 20:00:06. This needs the fastest meter to answer within one period.
    const auto firstTick =
        std::chrono::floor<std::chrono::seconds>(first) -
        std::chrono::seconds(
            std::chrono::floor<std::chrono::seconds>(first).time_since_epoch().count() % PeriodS);
    for (const auto& [meter, objects] : readings) {
        SCOPED_TRACE(meter);
        // Exactly the three ticks asked for. A tick skipped for a working meter would show here or
        // in the times below.
        ASSERT_EQ(objects.size(), 3u);
        for (std::size_t tick = 0; tick < objects.size(); ++tick) {
            // The ticks are counted from the first one and not from the reading before, so delays
            // cannot add up unnoticed.
            const auto tickTime = firstTick + std::chrono::seconds(PeriodS * tick);
            EXPECT_GE(timeOf(objects[tick]), tickTime);
            EXPECT_LT(timeOf(objects[tick]), tickTime + std::chrono::seconds(TimeoutS));
        }
        // The simulators count their serial numbers up from 5000, so "00005012" is meter 12. stoul
        // reads decimal digits by default, and the leading zeros do no harm.
        const std::size_t index = std::stoul(objects[0]["serial"].get<std::string>()) - 5000;
        // The serial number in the reply must belong to the address in the same line: with a
        // hundred connections on one loop, this shows that no answer went to the wrong meter.
        EXPECT_EQ(meter, address(simulators, index));
    }

    // The refusing meter fails on each tick; the silent one waits out its
    // time-out, its ticks meanwhile skipped.
    std::size_t refused = 0;
    std::size_t timedOut = 0;
    for (const std::string& error : linesOf(result.Err)) {
        // The blank before and the colon after the address keep it from matching as part of a
        // longer one.
        if (error.find(" " + lines[1 + Refusing] + ": ") != std::string::npos) {
            EXPECT_NE(error.find("the meter may be connected to another user."), std::string::npos)
                << error;
            ++refused;
        } else {
            // An error that is not the refusing meter's must be the silent one's, so a failure of
            // one of the other meters ends the test here.
            ASSERT_NE(error.find(" " + lines[1 + Silent] + ": "), std::string::npos) << error;
            // Adds 1 when the message is the time-out; other messages about the silent meter, such
            // as skipped ticks, are let through uncounted.
            timedOut +=
                error.find("SQM did not return the requested reading.") != std::string::npos;
        }
    }
    // A refused connection fails at once, so each of the three ticks gives one error. How many
    // time-outs fit into the run depends on the skipped ticks, so for those just one is required.
    EXPECT_EQ(refused, 3u) << result.Err;
    EXPECT_GE(timedOut, 1u) << result.Err;
}

TEST_F(CliStation, MetersComeFromAFileAndTheCommandLine)
{
    MeterSettings settings;
    settings.Serial = 100;
    LeOptions options;
    options.Meters = 3;
    LeSimulator simulators(settings, options);
    // The list has a comment line, a comment after an address and an empty line; none of them may
    // count as a meter.
    const std::string list = meterFile(
        {"# two of them", address(simulators, 0) + "  # first", "", address(simulators, 1)});
    // The third meter comes from the command line and is logged together with the two of the list.
    const TRunResult result = runCli({"log", address(simulators, 2), "--meters", list, "--every",
                                      "1s", "--count", "1", "--jsonl", "-"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    const auto readings = jsonByMeter(result.Out);
    ASSERT_EQ(readings.size(), 3u) << result.Out;
    // The serial numbers run from 100 to 102, padded to eight digits: meter 2 has 00000102.
    for (std::size_t meter = 0; meter < 3; ++meter)
        EXPECT_EQ(readings.at(address(simulators, meter))[0]["serial"],
                  "0000010" + std::to_string(meter));
}

TEST_F(CliStation, AMeterListThatNamesNoMeterIsAUsageError)
{
    // The second address has one digit too many: 200001 is beyond 65535, the highest port.
    const std::string bad = meterFile({"127.0.0.1:20001", "127.0.0.1:200001"});
    const std::string twice = meterFile({"127.0.0.1:20001", "127.0.0.1:20002"});
    const std::string comments = meterFile({"# none yet"});
    // One meter under two names: the host's address, and a serial port's
    // device and a link to it, as /dev/serial/by-id has them.
    const std::string named = meterFile(
        {"# the roof", "localhost:20001", "127.0.0.1:20002", "127.0.0.1:20001 # the roof again"});
    // Gives a real serial device path, so that a link to it can be made and both names lead to one
    // device.
    sqmsim::LuSimulator serial(MeterSettings{});
    const std::string link = Dir.file("usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
    std::filesystem::create_symlink(serial.devicePath(), link);
    const std::string linked = meterFile({link, "127.0.0.1:20001", serial.devicePath()});
    const std::string malformed = meterFile({"127.0.0.1:20001", "nota:meter:address:at:all"});
    std::vector<std::string> many;
    // Counts from 0 to 10000 inclusive, which makes 10001 addresses, one more than a list may
    // name. The ports 1 to 10001 keep them different, so it is the limit that is reported and not
    // a duplicate.
    for (int i = 0; i <= 10000; ++i)
        many.push_back("127.0.0.1:" + std::to_string(1 + i));
    const std::string tooMany = meterFile(many);
    struct Case {
        std::vector<std::string> Args;
        std::string Expected;
    };
    // Each text must follow "lumivar-cli: " directly, but it may stop before the end of the
    // message, as for the linked device, whose resolved path is left open. Duplicates are found
    // across lists and the command line, and the message gives both places.
    const std::vector<Case> cases = {
        {{"--meters", bad}, bad + ", line 2: '127.0.0.1:200001' is not a meter address."},
        {{"--meters", twice, "127.0.0.1:20002"},
         "The meter 127.0.0.1:20002 is listed twice (the command line; " + twice +
             ", line 2): list each meter once."},
        {{"--meters", twice, "--meters", twice},
         "The meter 127.0.0.1:20001 is listed twice (" + twice + ", line 1; " + twice +
             ", line 1): list each meter once."},
        {{"--meters", named},
         "localhost:20001 (" + named + ", line 2) and 127.0.0.1:20001 (" + named +
             ", line 4) are the same meter, at 127.0.0.1 port 20001: list each meter once."},
        {{"--meters", linked},
         link + " (" + linked + ", line 1) and " + serial.devicePath() + " (" + linked +
             ", line 3) are the same meter, at "},
        {{"--meters", malformed},
         malformed + ", line 2: 'nota:meter:address:at:all' is not a meter address. Give "
                     "HOST[:PORT]"},
        // Read a line at a time, within bounds, not whole into memory.
        {{"--meters", "/dev/zero"},
         "/dev/zero, line 1 is longer than 1024 characters: a line holds one meter address"},
        {{"--meters", tooMany},
         tooMany + ", line 10001: a meter list may name at most 10000 meters."},
        {{"--meters", comments}, "The meter list " + comments + " names no meter."},
        {{"--meters", Dir.file("none.txt")},
         "The meter list " + Dir.file("none.txt") + " cannot be read: No such file or directory."},
    };
    for (const Case& c : cases) {
        // Apart from the meters the command is complete, so the meter list is the sole reason for
        // the usage error.
        std::vector<std::string> args = {"log", "--every", "1s", "--count", "1"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRunResult result = runCli(args);
        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_NE(result.Err.find("lumivar-cli: " + c.Expected), std::string::npos) << result.Err;
    }
}

// With a store, every reading is kept, and a station prints no line a
// reading; the JSON lines still come when asked for.
TEST_P(CliStationStore, EveryReadingGoesIntoTheStore)
{
    // The settings are changed between making the two simulators, so one object serves both: 1111
    // for the Ethernet meter and 2222 for the serial one.
    MeterSettings settings;
    settings.Serial = 1111;
    settings.Brightness = 19.84;
    LeSimulator ethernet(settings);
    settings.Serial = 2222;
    settings.Brightness = 20.5;
    sqmsim::LuSimulator serial(settings);
    const std::string db = Store.name();
    const std::string ethernetAddress = address(ethernet, 0);

    TRunResult result = runCli(
        {"log", ethernetAddress, serial.devicePath(), "--every", "1s", "--count", "2", "--db", db});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // With --db and no --jsonl the station prints nothing for its readings.
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");
    // The second run opens the store the first one left and adds to it: two readings and one more
    // make the three expected of the Ethernet meter, while the serial meter keeps its two.
    result = runCli(
        {"log", ethernetAddress, "--every", "1s", "--count", "1", "--db", db, "--jsonl", "-"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    const auto lines = jsonByMeter(result.Out);
    // This single line belongs to the last reading in the store, and the two are compared at the
    // end.
    ASSERT_EQ(lines.at(ethernetAddress).size(), 1u);

    // Opened for reading, after both runs have ended.
    const auto store = OpenReadingStore(db, TStoreAccess::Read);
    const std::vector<TReading> ethernetReadings = store->Readings({.Meters = {ethernetAddress}});
    const std::vector<TReading> serialReadings = store->Readings({.Meters = {serial.devicePath()}});
    ASSERT_EQ(ethernetReadings.size(), 3u);
    ASSERT_EQ(serialReadings.size(), 2u);
    // Compared as doubles without a tolerance: the store must give back the very value that was
    // written.
    for (const TReading& reading : ethernetReadings) {
        EXPECT_EQ(reading.Serial, "00001111");
        EXPECT_EQ(reading.Brightness, 19.84);
        EXPECT_EQ(reading.UnitInfo.substr(0, 2), "i,");
    }
    // The readings come in the order of time, so index 1 is the second tick and back() above is
    // the latest run's reading. The JSON is compared parsed, so spacing does not count.
    EXPECT_EQ(serialReadings[1].Brightness, 20.5);
    // The store holds what the JSON line told.
    EXPECT_EQ(Json::parse(ReadingJsonText(ethernetReadings.back())), lines.at(ethernetAddress)[0]);
}

// Another program holds the store for longer than its wait (5 s): no tick
// is skipped, no CSV line is missing, the store's trouble is told once, and
// every reading is in the store once it lets go.
TEST_F(CliStation, ABusyStoreHoldsUpNoReading)
{
    MeterSettings settings;
    settings.Serial = 1111;
    LeOptions options;
    options.Meters = 2;
    LeSimulator meters(settings, options);
    const std::string db = Dir.file("station.db");
    const std::string csv = Dir.file("readings.csv");
    // Started in the background, because the test has to lock the store while the logger runs.
    // Twelve ticks leave enough of the run for the lock, and --db-queue names where readings wait
    // meanwhile.
    auto logger = startCli({"log", address(meters, 0), address(meters, 1), "--every", "1s",
                            "--count", "12", "--db", db, "--db-queue", Dir.file("queue.db"),
                            "--csv", csv, "--jsonl", Dir.file("readings.jsonl")});
    // The lock must wait for the first reading: taken earlier, it could meet the logger while it
    // is still opening its store.
    ASSERT_TRUE(eventually([&] { return readWholeFile(Dir.file("readings.jsonl")).size() > 0; }));
    {
        sqlite3* busy = nullptr;
        // A connection of the test's own plays the other program.
        ASSERT_EQ(sqlite3_open(db.c_str(), &busy), SQLITE_OK);
        // The logger may be inside a write of its own just then: wait it out.
        sqlite3_busy_timeout(busy, 30000);
        // BEGIN IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take none before
        // the first statement, and the logger could go on writing.
        ASSERT_EQ(sqlite3_exec(busy, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The lock is held until the logger has told of it, however long its own wait takes, with
        // 60 s as the limit.
        EXPECT_TRUE(logger->waitForOutput(
            [](const std::string&, const std::string& err) {
                return err.find("database is locked") != std::string::npos;
            },
            60s));
        // Holds the lock a little longer, so that further readings arrive while the trouble is
        // already known; told once would otherwise prove little.
        std::this_thread::sleep_for(1s);
        // Ends the transaction and so frees the store; nothing was written in it.
        sqlite3_exec(busy, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(busy);
    }
    ASSERT_EQ(logger->wait(60s), 0) << logger->err();

    const std::string err = logger->err();
    // The words of the message for a skipped tick: a store that waits must not hold up the meters.
    EXPECT_EQ(err.find("still runs"), std::string::npos) << err;
    // Takes the error output from the enclosing test and steps on by one character after each
    // find.
    const auto count = [&err](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++found;
        return found;
    };
    // One message when the trouble begins and one when it ends, whatever the number of readings
    // between.
    EXPECT_EQ(count("database is locked"), 1u) << err;
    EXPECT_EQ(count("takes readings again"), 1u) << err;
    const auto json = jsonByMeter(readWholeFile(Dir.file("readings.jsonl")));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(linesOf(readWholeFile(csv)).size(), 1 + 24u) << "the header and 12 ticks of two";
    const auto store = OpenReadingStore(db, TStoreAccess::Read);
    // The JSON lines are written independently of the store, so they serve as the list of what
    // must be in it, in the same order and with no reading missing or doubled.
    for (const auto& [meter, objects] : json) {
        SCOPED_TRACE(meter);
        EXPECT_EQ(objects.size(), 12u);
        std::vector<Json> stored;
        for (const TReading& reading : store->Readings({.Meters = {meter}}))
            stored.push_back(Json::parse(ReadingJsonText(reading)));
        EXPECT_EQ(stored, objects);
    }
}

// A full disk under the store and the MQTT queue: each says so by its real
// cause, never by the rollback that followed it; the readings wait in the
// store's queue on another disk and go in once there is room again. The
// disk is a small tmpfs of the test's own, in a mount namespace of its own.
TEST_F(CliStation, AFullDiskIsToldByItsCause)
{
    // The mount needs root; without it the test is skipped and does not count as a failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    MeterSettings settings;
    settings.Serial = 1111;
    LeSimulator meter(settings);
    // An empty folder to mount on. The mount exists only in the namespace of the script, so the
    // test itself cannot see the files on it: that is why the script also does the export.
    const std::string disk = Dir.file("disk");
    std::filesystem::create_directory(disk);
    // Outside the small disk, like the store's queue and the export, so these can still be written
    // when it is full.
    const std::string jsonl = Dir.file("readings.jsonl");
    const std::string exported = Dir.file("exported.jsonl");
    // The broker's port is closed: the MQTT queue fills too.
    const std::string script = R"sh(
set -e
mount -t tmpfs -o size=1m tmpfs "$DISK"
"$CLI" log "$METER" --every 1s --count 8 --db "$DISK/station.db" --db-queue "$QUEUE" \
    --mqtt mqtt://127.0.0.1:1 --mqtt-queue "$DISK/mqtt-queue.db" --jsonl "$JSONL" &
logger=$!
while [ ! -s "$JSONL" ]; do sleep 0.1; done
head -c 2m /dev/zero > "$DISK/filler" 2>/dev/null || true
while [ "$(wc -l < "$JSONL")" -lt 4 ]; do sleep 0.1; done
rm "$DISK/filler"
wait $logger
"$CLI" export --db "$DISK/station.db" --format jsonl > "$EXPORTED"
)sh";
    // The script waits for a first reading, fills the 1 MB disk by writing up to 2 MB, and frees
    // it after the fourth line. "|| true" is needed because head is meant to fail and set -e would
    // end the script. The paths go in as environment variables, so they need no quoting of their
    // own.
    const TRunResult result = runProgram({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", script},
                                         {{"LC_ALL", "C"},
                                          {"TZ", "UTC"},
                                          {"XDG_CONFIG_HOME", "/nonexistent"},
                                          {"CLI", CliPath},
                                          {"DISK", disk},
                                          {"QUEUE", Dir.file("store-queue.db")},
                                          {"METER", address(meter, 0)},
                                          {"JSONL", jsonl},
                                          {"EXPORTED", exported}});
    // Because of set -e, a status of 0 means that the mount, the logger and the export all
    // succeeded; "wait" passes on the logger's own status.
    ASSERT_EQ(result.Status, 0) << result.Err;
    // SQLite may itself undo a transaction when the disk is full, and a rollback after that gives
    // this second error, which would hide the cause.
    EXPECT_EQ(result.Err.find("cannot rollback"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("Cannot use the MQTT queue " + disk +
                              "/mqtt-queue.db: database or disk is full"),
              std::string::npos)
        << result.Err;
    const std::string storeFull =
        "Cannot use the readings store " + disk + "/station.db: database or disk is full";
    EXPECT_NE(result.Err.find(storeFull), std::string::npos) << result.Err;
    // First and last occurrence are at the same place, so there is exactly one; that there is one
    // at all was checked the line before.
    EXPECT_EQ(result.Err.find(storeFull), result.Err.rfind(storeFull)) << "told once";
    // Every reading went into the store in the end.
    EXPECT_EQ(linesOf(readWholeFile(exported)), linesOf(readWholeFile(jsonl)));
    // Eight lines for eight ticks: the full disk cost no reading, and the comparison above carries
    // this over to the store.
    EXPECT_EQ(linesOf(readWholeFile(jsonl)).size(), 8u);
}

// A store beside the skyglow files: each reading goes to both, and the meter
// is asked for its calibration once a run.
TEST_P(CliStationStore, TheStoreAndTheSkyglowFilesBothGetEachReading)
{
    MeterSettings settings;
    settings.Serial = 1111;
    LeSimulator ethernet(settings);
    const std::string db = Store.name();
    const std::string folder = Dir.file("nights");

    const TRunResult result = runCli({"log", address(ethernet, 0), "--every", "1s", "--count", "2",
                                      "--db", db, "--skyglow", folder, "--instrument-id", ""});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    const std::string received = ethernet.received();
    // This alone would also hold if "cx" were missing, as both searches then give npos. Together
    // with the next check it means exactly once.
    EXPECT_EQ(received.find("cx"), received.rfind("cx")) << received;
    EXPECT_NE(received.find("cx"), std::string::npos) << received;

    // An empty filter asks for the readings of all meters and times.
    EXPECT_EQ(OpenReadingStore(db, TStoreAccess::Read)->Readings({}).size(), 2u);
    std::size_t dataLines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        for (const std::string& line : linesOf(readWholeFile(entry.path().string())))
            dataLines += !line.empty() && line[0] != '#';
    EXPECT_EQ(dataLines, 2u);
}

TEST_P(CliStationStore, StoreThatCannotBeOpenedEndsTheRunBeforeItStarts)
{
    std::string notAStore;
    // For PostgreSQL a database that holds some other program's table, for SQLite a text file:
    // both exist and can be reached, but neither is a readings store.
    if (postgres()) {
        notAStore = Store.name();
        Store.query("CREATE TABLE nights (night text)");
    } else {
        notAStore = Dir.file("not-a-store.db");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the program opens the file.
        std::ofstream(notAStore) << "readings, but not in a database\n";
    }
    const TRunResult result =
        runCli({"log", "127.0.0.1:1", "--every", "1s", "--count", "1", "--db", notAStore});
    // Status 1 and not 2, as the command line itself is correct. No meter has to listen at the
    // address given, because the run ends before it is asked.
    EXPECT_EQ(result.Status, 1);
    // For PostgreSQL the message names the store by its identity, not by the name as it was given.
    EXPECT_NE(result.Err.find(postgres() ? PostgresStoreIdentity(notAStore) : notAStore),
              std::string::npos)
        << result.Err;
}

// Many meters need many open files: the logger takes what the system lets
// it have, and says so clearly when that is not enough.
TEST_F(CliStation, OpenFilesForManyMeters)
{
    constexpr std::size_t Meters = 100;
    LeOptions options;
    options.Meters = Meters;
    // The simulators run in the test's own process, so the limits set in the shell below apply to
    // the logger and not to them.
    LeSimulator simulators({}, options);
    std::vector<std::string> lines;
    for (std::size_t meter = 0; meter < Meters; ++meter)
        lines.push_back(address(simulators, meter));
    const std::string list = meterFile(lines);
    const std::string jsonl = Dir.file("readings.jsonl");
    // exec puts the program in the shell's place, so the status and the error output are the
    // program's own.
    const std::string command = "exec '" + CliPath + "' log --meters '" + list +
                                "' --every 1s --count 1 --jsonl '" + jsonl + "'";

    // A low soft limit is raised.
    TRunResult result = runProgram({"/bin/bash", "-c", "ulimit -Sn 60 && " + command});
    // "ulimit -Sn" lowers the soft limit alone, and a process may raise that itself up to the hard
    // one. Sixty files cannot hold a hundred connections at once, so complete results and no
    // message show that it did.
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(jsonByMeter(readWholeFile(jsonl)).size(), Meters);

    // A hard limit below the need is told before any reading.
    result = runProgram({"/bin/bash", "-c", "ulimit -n 60 && " + command});
    // "ulimit -n" without S lowers the hard limit too, which an ordinary process cannot raise
    // again. The status is 1: the command is correct, but the system does not allow it.
    EXPECT_EQ(result.Status, 1);
    // regex_match needs the whole output to fit, so this message is the only one. The number of
    // files needed is left open, as it depends on more than the meters; the limit of 60 is fixed.
    EXPECT_TRUE(std::regex_match(
        result.Err, std::regex("lumivar-cli: 100 meters need [0-9]+ open files, but the "
                               "system lets this program have 60\\. Raise the limit \\(ulimit "
                               "-n, or LimitNOFILE= for a service\\) or log fewer meters in one "
                               "run\\.\n")))
        << result.Err;
}

} // namespace
