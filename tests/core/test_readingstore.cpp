// The readings store: what goes in comes back as it was, in a file that other
// programs can read and that a crash does not damage.
#include "output/SqliteStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

const std::string Reply = "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C";
const std::string Info = "i,00000004,00000003,00000057,00003911";
// Unit texts with bytes that are no text, a zero one among them.
constexpr char OddInfoBytes[] = "i,0000\xff\x00\x34,00000003,00000057,0000 'x";
const std::string OddInfo(OddInfoBytes, sizeof OddInfoBytes - 1);

// Runs with the process's time zone set to zone, then puts it back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* before = std::getenv("TZ");
        if (before != nullptr)
            Before = before;
        HadZone = before != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (HadZone)
            setenv("TZ", Before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string Before;
    bool HadZone = false;
};

// A reading as the meters make it: its fields from the reply, its local
// time from the process's zone at that moment.
TReading readingAt(const std::string& meter, sys_time<milliseconds> moment,
                   const std::string& reply = Reply, const std::string& info = Info)
{
    TReading reading;
    reading.Meter = meter;
    SetReadingUnitInfo(reading, info);
    SetReadingUnitData(reading, reply, time_point_cast<system_clock::duration>(moment));
    return reading;
}

sys_time<milliseconds> at(int year, int month, int day, int hour, int minute, int second = 0,
                          int ms = 0)
{
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second) + milliseconds(ms);
}

void expectSame(const TReading& stored, const TReading& original)
{
    EXPECT_EQ(stored.Stage, original.Stage);
    EXPECT_EQ(stored.Meter, original.Meter);
    EXPECT_EQ(stored.TimeUtc, original.TimeUtc);
    EXPECT_EQ(stored.UtcOffsetSeconds, original.UtcOffsetSeconds);
    EXPECT_EQ(stored.Timestamp, original.Timestamp); // the very same value
    EXPECT_EQ(stored.Brightness, original.Brightness);
    EXPECT_EQ(stored.Temperature, original.Temperature);
    EXPECT_EQ(stored.Nelm, original.Nelm);
    EXPECT_EQ(stored.FrequencyHz, original.FrequencyHz);
    EXPECT_EQ(stored.Counts, original.Counts);
    EXPECT_EQ(stored.PeriodS, original.PeriodS);
    EXPECT_EQ(stored.Protocol, original.Protocol);
    EXPECT_EQ(stored.Model, original.Model);
    EXPECT_EQ(stored.Feature, original.Feature);
    EXPECT_EQ(stored.Serial, original.Serial);
    EXPECT_EQ(stored.UnitInfo, original.UnitInfo);
    EXPECT_EQ(stored.UnitData, original.UnitData);
    EXPECT_EQ(stored.UnitCalibration, original.UnitCalibration);
}

// Runs a query on the file with SQLite itself, as another program would.
std::string sqliteText(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

class ReadingStoreTest : public ::testing::Test {
protected:
    TempDir Dir;
    std::string File = Dir.file("readings.db");
};

// Readings of every shape, taken under zones with odd offsets and daylight
// saving, come back field for field, their local time value included.
TEST_F(ReadingStoreTest, ReadingsComeBackAsTheyWent)
{
    struct Case {
        const char* Zone;
        sys_time<milliseconds> Moment;
        std::string Reply;
        std::string Info;
    };
    const std::vector<Case> cases = {
        {"UTC", at(2026, 12, 17, 21, 5, 7, 123), Reply, Info},
        // Summer time, and the hour of the change in autumn.
        {"Europe/Madrid", at(2026, 7, 1, 22, 0, 0, 999), Reply, Info},
        {"Europe/Madrid", at(2026, 10, 25, 0, 59, 59, 500), Reply, Info},
        {"Europe/Madrid", at(2026, 10, 25, 1, 0, 0, 1), Reply, Info},
        {"Australia/Adelaide", at(2027, 1, 3, 14, 30), Reply, Info},
        {"America/St_Johns", at(2026, 3, 8, 5, 31, 2, 7), Reply, Info},
        {"UTC", at(1969, 12, 31, 23, 59, 59, 999), Reply, Info},
        // Fields that do not convert, and a serial meter's line ends.
        {"UTC", at(2026, 1, 1, 0, 0), "r, 18.73m,00000000x4Hz,-000130978c,000000?.284s, 031.2C",
         Info},
        {"UTC", at(2026, 1, 1, 0, 0, 1), Reply + "\r\n", Info + "\r\n"},
        // Texts as the meter sent them, bytes that are no text included.
        {"UTC", at(2026, 1, 1, 0, 0, 2), "r,-01.00m" + Reply.substr(9), OddInfo},
    };
    std::vector<TReading> originals;
    {
        TSqliteStore store(File);
        for (const Case& c : cases) {
            ZoneScope zone(c.Zone);
            originals.push_back(readingAt("127.0.0.1:10001", c.Moment, c.Reply, c.Info));
            ASSERT_EQ(originals.back().Stage, TReadingStage::Complete);
            if (originals.size() == 2)
                originals.back().UnitCalibration =
                    "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";
            store.Add(originals.back());
        }
    }
    // The cases are what they say: summer time, a field that went missing.
    EXPECT_EQ(originals[1].UtcOffsetSeconds, 7200);
    EXPECT_FALSE(originals[7].Counts.has_value());
    // Read back under yet another zone: what was stored does not move.
    ZoneScope elsewhere("Asia/Kathmandu");
    const auto stored = OpenReadingStore(File, TStoreAccess::Read)->Readings();
    ASSERT_EQ(stored.size(), originals.size());
    std::sort(originals.begin(), originals.end(),
              [](const TReading& a, const TReading& b) { return a.TimeUtc < b.TimeUtc; });
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(stored[i], originals[i]);
    }
}

TEST_F(ReadingStoreTest, QueriesTakeAMeterAndASpanOfTime)
{
    TSqliteStore store(File);
    // Added out of order; read back by meter, then time.
    const std::vector<std::pair<std::string, sys_time<milliseconds>>> added = {
        {"b", at(2026, 5, 1, 22, 0)}, {"a", at(2026, 5, 1, 23, 0)},
        {"a", at(2026, 5, 1, 22, 0)}, {"b", at(2026, 5, 2, 1, 0)},
        {"a", at(2026, 5, 2, 2, 0)},  {"/dev/ttyUSB0", at(2026, 5, 1, 22, 30)},
    };
    for (const auto& [meter, moment] : added)
        store.Add(readingAt(meter, moment));

    struct Case {
        const char* Name;
        TStoreQuery Query;
        std::vector<std::string> Expected; // meter@hour
    };
    const std::vector<Case> cases = {
        {"everything", {}, {"/dev/ttyUSB0@22", "a@22", "a@23", "a@2", "b@22", "b@1"}},
        {"one meter", {.Meters = {"a"}}, {"a@22", "a@23", "a@2"}},
        {"from, inclusive", {.From = at(2026, 5, 1, 23, 0)}, {"a@23", "a@2", "b@1"}},
        {"to, exclusive", {.To = at(2026, 5, 1, 23, 0)}, {"/dev/ttyUSB0@22", "a@22", "b@22"}},
        {"a meter in a span",
         {.Meters = {"b"}, .From = at(2026, 5, 1, 12, 0), .To = at(2026, 5, 2, 12, 0)},
         {"b@22", "b@1"}},
        {"an empty span", {.From = at(2026, 5, 2, 3, 0), .To = at(2026, 5, 2, 3, 0)}, {}},
        {"no such meter", {.Meters = {"c"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> got;
        store.ForEach(c.Query, [&got](const TReading& reading) {
            const auto hour = hh_mm_ss(reading.TimeUtc - floor<days>(reading.TimeUtc)).hours();
            got.push_back(reading.Meter + "@" + std::to_string(hour.count()));
        });
        EXPECT_EQ(got, c.Expected);
    }
    EXPECT_EQ(store.Meters(), (std::vector<std::string>{"/dev/ttyUSB0", "a", "b"}));
}

// The file is plain SQLite that other programs can read: WAL mode, one table
// with named columns, an index on meter and time.
TEST_F(ReadingStoreTest, FileIsPlainSqliteInWalMode)
{
    {
        TSqliteStore store(File);
        store.Add(readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123)));
    }
    EXPECT_EQ(sqliteText(File, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sqliteText(File, "SELECT meter || ' ' || time_utc_ms || ' ' || brightness || ' ' "
                               "|| counts || ' ' || serial FROM readings"),
              "127.0.0.1:10001 1797541507123 18.73 130978 00003911");
    EXPECT_EQ(sqliteText(File, "SELECT group_concat(name) FROM pragma_index_info("
                               "(SELECT name FROM sqlite_schema WHERE type = 'index' AND "
                               "tbl_name = 'readings'))"),
              "meter,time_utc_ms,serial");
}

// A reading that comes twice, as a message the broker sends again, is kept
// once; the same moment of another meter, or of another serial number at the
// same address, is a reading of its own.
TEST_F(ReadingStoreTest, AReadingIsKeptOnce)
{
    TSqliteStore store(File);
    const TReading reading = readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123));
    TReading otherMeter = reading;
    otherMeter.Meter = "127.0.0.1:10002";
    const TReading otherSerial = readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123),
                                           Reply, "i,00000004,00000003,00000057,00004001");
    EXPECT_TRUE(store.Add(reading));
    EXPECT_FALSE(store.Add(reading));
    EXPECT_TRUE(store.Add(otherMeter));
    EXPECT_TRUE(store.Add(otherSerial));
    EXPECT_FALSE(store.Add(otherSerial));
    EXPECT_EQ(store.Readings().size(), 3u);
}

// A meter is found by its address or by its serial number, with or without
// the number's leading zeros.
TEST_F(ReadingStoreTest, AMeterByItsSerialNumber)
{
    TSqliteStore store(File);
    store.Add(readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 0)));
    store.Add(readingAt("/dev/ttyUSB0", at(2026, 12, 17, 21, 0), Reply,
                        "i,00000004,00000003,00000057,00004001"));
    store.Add(readingAt("/dev/ttyUSB1", at(2026, 12, 17, 21, 0), Reply,
                        "i,00000004,00000003,00000057,00000000"));
    struct Case {
        const char* Meter;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"127.0.0.1:10001", {"127.0.0.1:10001"}},
        {"00004001", {"/dev/ttyUSB0"}},
        {"4001", {"/dev/ttyUSB0"}},
        {"3911", {"127.0.0.1:10001"}},
        {"0", {"/dev/ttyUSB1"}},
        {"00000000", {"/dev/ttyUSB1"}},
        {"", {}},
        {"911", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Meter);
        std::vector<std::string> got;
        for (const TReading& reading : store.Readings({.Meters = {c.Meter}}))
            got.push_back(reading.Meter);
        EXPECT_EQ(got, c.Expected);
    }
}

TEST_F(ReadingStoreTest, WhatIsNoStoreIsRefusedAndLeftAlone)
{
    struct Case {
        const char* Name;
        std::string Content;
        bool SqliteTable;
    };
    const std::vector<Case> cases = {
        {"a text file", "time,brightness\n2026-01-01,21.5\n", false},
        {"another program's database", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.file(std::string(c.Name) + ".db");
        if (c.SqliteTable) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE readings (x); INSERT INTO readings VALUES (1)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        } else {
            writeWholeFile(file, c.Content);
        }
        const std::string before = readWholeFile(file);
        try {
            TSqliteStore store(file);
            ADD_FAILURE() << "opened";
        } catch (const EReadingStore& error) {
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
        }
        EXPECT_THROW(OpenReadingStore(file, TStoreAccess::Read), EReadingStore);
        EXPECT_TRUE(readWholeFile(file) == before) << "the file was changed";
        EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    }

    // Nothing to read makes no file.
    const std::string missing = Dir.file("missing.db");
    EXPECT_THROW(OpenReadingStore(missing, TStoreAccess::Read), EReadingStore);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Nor can a store be made where no folder is.
    EXPECT_THROW(TSqliteStore(Dir.file("no/such/folder.db")), EReadingStore);
}

TEST_F(ReadingStoreTest, OnlyTakenReadingsAreKept)
{
    TSqliteStore store(File);
    TReading partial;
    partial.Meter = "a";
    SetReadingUnitInfo(partial, Info);
    EXPECT_THROW(store.Add(partial), EReadingStore);
    EXPECT_THROW(
        OpenReadingStore(File, TStoreAccess::Read)->Add(readingAt("a", at(2026, 1, 1, 0, 0))),
        EReadingStore);
    EXPECT_TRUE(store.Readings().empty());
    store.Add(readingAt("a", at(2026, 1, 1, 0, 0)));
    EXPECT_EQ(store.Readings().size(), 1u);
}

// A program killed right after adding readings has lost none of them, and a
// reader sees them while the writer still has the file open.
TEST_F(ReadingStoreTest, AddedReadingsSurviveAKill)
{
    TSqliteStore reader(File);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSqliteStore writer(File);
        for (int i = 0; i < 3; ++i)
            writer.Add(readingAt("a", at(2026, 1, 1, 0, i)));
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(reader.Readings().size(), 3u);
    EXPECT_EQ(TSqliteStore(File).Readings().size(), 3u);
}

} // namespace

namespace {

TNightSummary nightOf(const std::string& meter, const std::string& night, double darkest)
{
    TNightSummary summary;
    summary.Night = night;
    summary.Meter = meter;
    summary.Latitude = 40.4168;
    summary.Longitude = -3.7038;
    summary.Readings = 288;
    summary.AstronomicalReadings = 130;
    summary.AstronomicalStart = at(2026, 12, 17, 18, 21, 7);
    summary.AstronomicalEnd = at(2026, 12, 18, 6, 40, 51);
    summary.Darkest = darkest;
    summary.MedianAstronomical = 21.04;
    summary.ClearFraction = 0.625;
    summary.MoonIllumination = 48.3;
    return summary;
}

std::vector<std::string> nightTexts(const std::vector<TNightSummary>& nights)
{
    std::vector<std::string> texts;
    for (const TNightSummary& night : nights)
        texts.push_back(NightSummaryJson(night).dump());
    return texts;
}

} // namespace

// A night's summary is kept once a meter and night, the last one given
// replacing an earlier one, and comes back as its JSON object went in; a
// query takes meters by serial number and nights by their evening's date.
TEST_F(ReadingStoreTest, NightsAreKeptOnceAMeterAndNight)
{
    TSqliteStore store(File);
    const TNightSummary first = nightOf("00003911", "2026-12-17", 21.3);
    const TNightSummary again = nightOf("00003911", "2026-12-17", 21.45);
    TNightSummary empty = nightOf("00003911", "2026-12-18", 0);
    empty.Darkest.reset();
    empty.ClearFraction.reset();
    empty.AstronomicalStart.reset();
    empty.AstronomicalEnd.reset();
    const TNightSummary other = nightOf("00004001", "2026-12-17", 20.9);
    store.AddNight(first);
    store.AddNight(empty);
    store.AddNight(other);
    store.AddNight(again);

    EXPECT_EQ(nightTexts(store.Nights()), nightTexts({again, empty, other}));
    EXPECT_EQ(sqliteText(File, "SELECT count(*) FROM nights"), "3");
    EXPECT_EQ(sqliteText(File, "SELECT summary FROM nights WHERE night = '2026-12-18'"),
              NightSummaryJson(empty).dump());

    struct Case {
        std::vector<std::string> Meters;
        std::optional<TUtcTime> From, To;
        std::vector<TNightSummary> Expected;
    };
    const std::vector<Case> cases = {
        {{"3911"}, {}, {}, {again, empty}},
        {{"00004001"}, {}, {}, {other}},
        {{}, at(2026, 12, 18, 0, 0), {}, {empty}},
        {{}, {}, at(2026, 12, 18, 0, 0), {again, other}},
        {{"3911"}, at(2026, 12, 17, 0, 0), at(2026, 12, 18, 0, 0), {again}},
        {{"0"}, {}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nightTexts(store.Nights({c.Meters, c.From, c.To})), nightTexts(c.Expected))
            << testing::PrintToString(c.Meters);

    EXPECT_EQ(nightTexts(TSqliteStore(File, TStoreAccess::Read).Nights()),
              nightTexts({again, empty, other}));
    EXPECT_THROW(TSqliteStore(File, TStoreAccess::Read).AddNight(first), EReadingRefused);
}

// A store made before the nights had a table of their own: read as it is,
// without nights; opened to write, it gets the table and keeps its readings.
TEST_F(ReadingStoreTest, AStoreOfTheFirstLayoutIsUpgradedInPlace)
{
    const TReading reading = readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123));
    {
        TSqliteStore store(File);
        store.Add(reading);
    }
    // The first layout: the readings alone, layout version 1.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "DROP TABLE nights; PRAGMA user_version = 1", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    {
        const TSqliteStore old(File, TStoreAccess::Read);
        ASSERT_EQ(old.Readings().size(), 1u);
        EXPECT_TRUE(old.Nights().empty());
    }
    EXPECT_EQ(sqliteText(File, "PRAGMA user_version"), "1");

    TSqliteStore store(File);
    EXPECT_EQ(sqliteText(File, "PRAGMA user_version"), "2");
    ASSERT_EQ(store.Readings().size(), 1u);
    expectSame(store.Readings()[0], reading);
    const TNightSummary night = nightOf("00003911", "2026-12-17", 21.3);
    store.AddNight(night);
    EXPECT_EQ(nightTexts(store.Nights()), nightTexts({night}));

    // A layout from a later program is still refused.
    ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_THROW(TSqliteStore{File}, EReadingStore);
    EXPECT_THROW(TSqliteStore(File, TStoreAccess::Read), EReadingStore);
}
