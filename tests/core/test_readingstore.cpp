// The readings stores, SQLite and PostgreSQL, from one table of cases: what
// goes in comes back as it was, in tables that other programs can read and
// that a crash does not damage; a reading is kept once.
#include "output/PostgresStore.h"
#include "output/SqliteStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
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

// A reading of a meter with its own serial number.
TReading readingOfSerial(const std::string& meter, int serial, sys_time<milliseconds> moment)
{
    std::string digits = std::to_string(serial);
    digits.insert(0, 8 - digits.size(), '0');
    return readingAt(meter, moment, Reply, "i,00000004,00000003,00000057," + digits);
}

class ReadingStoreTest : public testing::TestWithParam<StoreKind> {
protected:
    bool postgres() const { return GetParam() == StoreKind::Postgres; }
    std::unique_ptr<TReadingStore> open(TStoreAccess access = TStoreAccess::Write) const
    {
        return OpenReadingStore(Store.name(), access);
    }

    TestStore Store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Stores, ReadingStoreTest,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// Readings of every shape, taken under zones with odd offsets and daylight
// saving, come back field for field, their local time value included.
TEST_P(ReadingStoreTest, ReadingsComeBackAsTheyWent)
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
        // A reply as the meter sent it, with bytes that are no text, a zero
        // one among them, past its fields.
        {"UTC", at(2026, 1, 1, 0, 0, 2), "r,-01.00m" + Reply.substr(9) + std::string("\xff\0'x", 4),
         Info},
    };
    std::vector<TReading> originals;
    {
        const auto store = open();
        for (const Case& c : cases) {
            ZoneScope zone(c.Zone);
            originals.push_back(readingAt("127.0.0.1:10001", c.Moment, c.Reply, c.Info));
            ASSERT_EQ(originals.back().Stage, TReadingStage::Complete);
            if (originals.size() == 2)
                originals.back().UnitCalibration =
                    "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";
            EXPECT_TRUE(store->Add(originals.back()));
        }
    }
    // The cases are what they say: summer time, a field that went missing.
    EXPECT_EQ(originals[1].UtcOffsetSeconds, 7200);
    EXPECT_FALSE(originals[7].Counts.has_value());
    // Read back under yet another zone: what was stored does not move.
    ZoneScope elsewhere("Asia/Kathmandu");
    const auto stored = open(TStoreAccess::Read)->Readings();
    ASSERT_EQ(stored.size(), originals.size());
    std::sort(originals.begin(), originals.end(),
              [](const TReading& a, const TReading& b) { return a.TimeUtc < b.TimeUtc; });
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(stored[i], originals[i]);
    }
}

// Unit texts with bytes that are no text, a zero one among them: SQLite keeps
// them as they came; PostgreSQL, whose texts are its encoding's, refuses the
// reading for what it holds, storing nothing of it, and takes the next.
TEST_P(ReadingStoreTest, UnitTextsThatAreNoText)
{
    const auto store = open();
    const TReading odd = readingAt("127.0.0.1:10001", at(2026, 1, 1, 0, 0, 2), Reply, OddInfo);
    const TReading plain = readingAt("127.0.0.1:10001", at(2026, 1, 1, 0, 0, 3));
    if (postgres()) {
        EXPECT_THROW(store->Add(odd), EReadingRefused);
        EXPECT_THROW(store->Add(std::vector<TReading>{plain, odd}), EReadingRefused);
        EXPECT_TRUE(store->Readings().empty());
        EXPECT_TRUE(store->Add(plain));
        EXPECT_EQ(store->Readings().size(), 1u);
    } else {
        EXPECT_TRUE(store->Add(odd));
        ASSERT_EQ(store->Readings().size(), 1u);
        expectSame(store->Readings()[0], odd);
    }
}

TEST_P(ReadingStoreTest, QueriesTakeAMeterAndASpanOfTime)
{
    const auto store = open();
    // Added out of order; read back by meter, then time.
    const std::vector<std::pair<std::string, sys_time<milliseconds>>> added = {
        {"b", at(2026, 5, 1, 22, 0)}, {"a", at(2026, 5, 1, 23, 0)},
        {"a", at(2026, 5, 1, 22, 0)}, {"b", at(2026, 5, 2, 1, 0)},
        {"a", at(2026, 5, 2, 2, 0)},  {"/dev/ttyUSB0", at(2026, 5, 1, 22, 30)},
        {"B", at(2026, 5, 1, 22, 0)},
    };
    for (const auto& [meter, moment] : added)
        store->Add(readingOfSerial(meter, meter[0], moment));

    struct Case {
        const char* Name;
        TStoreQuery Query;
        std::vector<std::string> Expected; // meter@hour
    };
    const std::vector<Case> cases = {
        {"everything", {}, {"/dev/ttyUSB0@22", "B@22", "a@22", "a@23", "a@2", "b@22", "b@1"}},
        {"one meter", {.Meters = {"a"}}, {"a@22", "a@23", "a@2"}},
        {"from, inclusive", {.From = at(2026, 5, 1, 23, 0)}, {"a@23", "a@2", "b@1"}},
        {"to, exclusive",
         {.To = at(2026, 5, 1, 23, 0)},
         {"/dev/ttyUSB0@22", "B@22", "a@22", "b@22"}},
        {"a meter in a span",
         {.Meters = {"b"}, .From = at(2026, 5, 1, 12, 0), .To = at(2026, 5, 2, 12, 0)},
         {"b@22", "b@1"}},
        {"an empty span", {.From = at(2026, 5, 2, 3, 0), .To = at(2026, 5, 2, 3, 0)}, {}},
        {"no such meter", {.Meters = {"c"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> got;
        store->ForEach(c.Query, [&got](const TReading& reading) {
            const auto hour = hh_mm_ss(reading.TimeUtc - floor<days>(reading.TimeUtc)).hours();
            got.push_back(reading.Meter + "@" + std::to_string(hour.count()));
        });
        EXPECT_EQ(got, c.Expected);
    }
    // In the order of their bytes, whatever the database's collation says.
    EXPECT_EQ(store->Meters(), (std::vector<std::string>{"/dev/ttyUSB0", "B", "a", "b"}));
}

// The tables are plain for other programs: named columns, the moment as
// milliseconds (SQLite) or timestamptz (PostgreSQL), an index on meter and
// time and a unique one on serial number and time; SQLite's file in WAL mode.
TEST_P(ReadingStoreTest, TablesArePlainForOtherPrograms)
{
    open()->Add(readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123)));
    struct Check {
        std::string Sql;
        std::string Expected;
    };
    const std::vector<Check> checks =
        postgres()
            ? std::vector<Check>{
                  {"SELECT meter || ' ' || to_char(time_utc AT TIME ZONE 'UTC', "
                   "'YYYY-MM-DD HH24:MI:SS.MS') || ' ' || brightness || ' ' || counts || ' ' || "
                   "serial FROM readings",
                   "127.0.0.1:10001 2026-12-17 21:05:07.123 18.73 130978 00003911"},
                  {"SELECT pg_typeof(time_utc)::text FROM readings", "timestamp with time zone"},
                  {"SELECT indexdef FROM pg_indexes WHERE indexname = 'readings_meter_time'",
                   "CREATE INDEX readings_meter_time ON public.readings USING btree (meter, "
                   "time_utc)"},
                  {"SELECT indexdef LIKE 'CREATE UNIQUE INDEX % (serial, time_utc, %' FROM "
                   "pg_indexes WHERE indexname = 'readings_serial_time'",
                   "t"},
                  {"SELECT version FROM lumivar_layout", "1"},
              }
            : std::vector<Check>{
                  {"PRAGMA journal_mode", "wal"},
                  {"SELECT meter || ' ' || time_utc_ms || ' ' || brightness || ' ' || counts || "
                   "' ' || serial FROM readings",
                   "127.0.0.1:10001 1797541507123 18.73 130978 00003911"},
                  {"SELECT group_concat(name) FROM pragma_index_info('readings_meter_time')",
                   "meter,time_utc_ms"},
                  {"SELECT \"unique\" FROM pragma_index_list('readings') WHERE name = "
                   "'readings_serial_time'",
                   "1"},
                  {"SELECT group_concat(coalesce(name, '(expression)')) FROM "
                   "pragma_index_xinfo('readings_serial_time') WHERE key",
                   "serial,time_utc_ms,(expression)"},
                  {"PRAGMA user_version", "3"},
              };
    for (const Check& check : checks)
        EXPECT_EQ(Store.query(check.Sql), check.Expected) << check.Sql;
}

// A reading that comes again, as a message the broker sends twice, another
// collector's copy of it, or the same meter read through another address,
// is kept once; the same moment of another serial number is a reading of its
// own, and meters that give no serial number are told apart by address.
TEST_P(ReadingStoreTest, AReadingIsKeptOnce)
{
    const auto store = open();
    const auto moment = at(2026, 12, 17, 21, 5, 7, 123);
    const TReading reading = readingAt("127.0.0.1:10001", moment);
    TReading otherAddress = reading;
    otherAddress.Meter = "127.0.0.1:10002";
    const TReading otherSerial = readingOfSerial("127.0.0.1:10001", 4001, moment);
    const std::string noSerial = "i,00000004,00000003,00000057";
    const TReading unnamed = readingAt("/dev/ttyUSB0", moment, Reply, noSerial);
    const TReading otherUnnamed = readingAt("/dev/ttyUSB1", moment, Reply, noSerial);
    ASSERT_EQ(unnamed.Serial, "");

    EXPECT_TRUE(store->Add(reading));
    EXPECT_FALSE(store->Add(reading));
    EXPECT_FALSE(store->Add(otherAddress));
    EXPECT_TRUE(store->Add(otherSerial));
    EXPECT_FALSE(store->Add(otherSerial));
    EXPECT_TRUE(store->Add(unnamed));
    EXPECT_TRUE(store->Add(otherUnnamed));
    EXPECT_FALSE(store->Add(unnamed));
    // Repeats among new readings, within one call: counted, the rest kept.
    const TReading later = readingAt("127.0.0.1:10001", moment + seconds(1));
    EXPECT_EQ(store->Add(std::vector<TReading>{reading, later, later, otherUnnamed}), 1u);
    EXPECT_EQ(store->Readings().size(), 5u);
    EXPECT_EQ(store->Readings({.Meters = {"127.0.0.1:10002"}}).size(), 0u);
}

// A meter is found by its address or by its serial number, with or without
// the number's leading zeros.
TEST_P(ReadingStoreTest, AMeterByItsSerialNumber)
{
    const auto store = open();
    store->Add(readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 0)));
    store->Add(readingOfSerial("/dev/ttyUSB0", 4001, at(2026, 12, 17, 21, 0)));
    store->Add(readingOfSerial("/dev/ttyUSB1", 0, at(2026, 12, 17, 21, 0)));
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
        {"' OR 1=1 --", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Meter);
        std::vector<std::string> got;
        for (const TReading& reading : store->Readings({.Meters = {c.Meter}}))
            got.push_back(reading.Meter);
        EXPECT_EQ(got, c.Expected);
    }
}

// What is no store of the program's is refused, named in the message, and
// left as it was; nothing is made to read what is not there.
TEST_P(ReadingStoreTest, WhatIsNoStoreIsRefusedAndLeftAlone)
{
    struct Case {
        const char* Name;
        std::function<std::string(TestStore&)> Make; // the store's name
        std::string Fingerprint;                     // a query on what was there
    };
    const std::vector<Case> cases =
        postgres()
            ? std::vector<Case>{
                  {"another program's table",
                   [](TestStore& store) {
                       const std::string other = store.another();
                       TestStore::queryOf(other,
                                          "CREATE TABLE readings (x integer); INSERT INTO "
                                          "readings VALUES (1)");
                       return other;
                   },
                   "SELECT count(*) || ' ' || (to_regclass('lumivar_layout') IS NULL) FROM "
                   "readings"},
              }
            : std::vector<Case>{
                  {"a text file",
                   [](TestStore& store) {
                       const std::string file = store.dir().file("text.db");
                       writeWholeFile(file, "time,brightness\n2026-01-01,21.5\n");
                       return file;
                   },
                   ""},
                  {"another program's database",
                   [](TestStore& store) {
                       const std::string file = store.dir().file("other.db");
                       TestStore::queryOf(
                           file, "CREATE TABLE readings (x); INSERT INTO readings VALUES (1)");
                       return file;
                   },
                   ""},
              };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Make(Store);
        const std::string shown = postgres() ? PostgresStoreIdentity(name) : name;
        const std::string before =
            postgres() ? TestStore::queryOf(name, c.Fingerprint) : readWholeFile(name);
        try {
            OpenReadingStore(name);
            ADD_FAILURE() << "opened";
        } catch (const EReadingStore& error) {
            EXPECT_NE(std::string(error.what()).find(shown), std::string::npos) << error.what();
        }
        EXPECT_THROW(OpenReadingStore(name, TStoreAccess::Read), EReadingStore);
        const std::string after =
            postgres() ? TestStore::queryOf(name, c.Fingerprint) : readWholeFile(name);
        EXPECT_TRUE(after == before) << "it was changed";
        if (!postgres()) {
            EXPECT_FALSE(std::filesystem::exists(name + "-wal"));
        }
    }

    // Nothing to read makes nothing.
    const std::string empty = Store.another();
    EXPECT_THROW(OpenReadingStore(empty, TStoreAccess::Read), EReadingStore);
    if (postgres()) {
        EXPECT_EQ(TestStore::queryOf(empty, "SELECT count(*) FROM pg_tables WHERE schemaname = "
                                            "'public'"),
                  "0");
    } else {
        EXPECT_FALSE(std::filesystem::exists(empty));
    }
    // Nor can a store be made where there is no place for it.
    const std::string nowhere =
        postgres() ? Store.name() + "_missing" : Store.dir().file("no/such/folder.db");
    EXPECT_THROW(OpenReadingStore(nowhere), EReadingStore);
}

TEST_P(ReadingStoreTest, OnlyTakenReadingsAreKept)
{
    const auto store = open();
    TReading partial;
    partial.Meter = "a";
    SetReadingUnitInfo(partial, Info);
    EXPECT_THROW(store->Add(partial), EReadingStore);
    EXPECT_THROW(open(TStoreAccess::Read)->Add(readingAt("a", at(2026, 1, 1, 0, 0))),
                 EReadingStore);
    EXPECT_TRUE(store->Readings().empty());
    store->Add(readingAt("a", at(2026, 1, 1, 0, 0)));
    EXPECT_EQ(store->Readings().size(), 1u);
}

// A program killed right after adding readings has lost none of them, and a
// reader sees them while the writer still has the store open.
TEST_P(ReadingStoreTest, AddedReadingsSurviveAKill)
{
    const auto reader = open();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto writer = open();
        for (int i = 0; i < 3; ++i)
            writer->Add(readingAt("a", at(2026, 1, 1, 0, i)));
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(reader->Readings().size(), 3u);
    EXPECT_EQ(open()->Readings().size(), 3u);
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
TEST_P(ReadingStoreTest, NightsAreKeptOnceAMeterAndNight)
{
    const auto store = open();
    const TNightSummary first = nightOf("00003911", "2026-12-17", 21.3);
    const TNightSummary again = nightOf("00003911", "2026-12-17", 21.45);
    TNightSummary empty = nightOf("00003911", "2026-12-18", 0);
    empty.Darkest.reset();
    empty.ClearFraction.reset();
    empty.AstronomicalStart.reset();
    empty.AstronomicalEnd.reset();
    const TNightSummary other = nightOf("00004001", "2026-12-17", 20.9);
    store->AddNight(first);
    store->AddNight(empty);
    store->AddNight(other);
    store->AddNight(again);

    EXPECT_EQ(nightTexts(store->Nights()), nightTexts({again, empty, other}));
    EXPECT_EQ(Store.query("SELECT count(*) FROM nights"), "3");
    // Another program reads the summary's JSON object.
    EXPECT_EQ(
        nlohmann::json::parse(Store.query("SELECT summary FROM nights WHERE night = '2026-12-18'")),
        NightSummaryJson(empty));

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
        EXPECT_EQ(nightTexts(store->Nights({c.Meters, c.From, c.To})), nightTexts(c.Expected))
            << testing::PrintToString(c.Meters);

    EXPECT_EQ(nightTexts(open(TStoreAccess::Read)->Nights()), nightTexts({again, empty, other}));
    EXPECT_THROW(open(TStoreAccess::Read)->AddNight(first), EReadingRefused);
}

// A store that a later version of the program made is refused, to read and
// to write.
TEST_P(ReadingStoreTest, ALaterLayoutIsRefused)
{
    open()->Add(readingAt("127.0.0.1:10001", at(2026, 12, 17, 21, 5, 7, 123)));
    Store.query(postgres() ? "UPDATE lumivar_layout SET version = version + 1"
                           : "PRAGMA user_version = 4");
    for (const TStoreAccess access : {TStoreAccess::Write, TStoreAccess::Read}) {
        try {
            open(access);
            ADD_FAILURE() << "opened";
        } catch (const EReadingStore& error) {
            EXPECT_NE(std::string(error.what()).find("another version of the program"),
                      std::string::npos)
                << error.what();
        }
    }
}

namespace {

// An SQLite store of an earlier layout: made now, then taken back to it.
void makeLayout(const std::string& file, int version, const std::vector<TReading>& readings)
{
    {
        TSqliteStore store(file);
        store.Add(readings);
    }
    const std::string second = "DROP INDEX readings_serial_time; DROP INDEX readings_meter_time; "
                               "CREATE UNIQUE INDEX readings_meter_time ON readings (meter, "
                               "time_utc_ms, serial); PRAGMA user_version = 2;";
    TestStore::queryOf(file, version == 1 ? second + "DROP TABLE nights; PRAGMA user_version = 1"
                                          : second);
}

} // namespace

// Stores of the earlier SQLite layouts, the first without nights and the
// second keeping a reading once by its address: read as they are; opened to
// write, upgraded in place, keeping their readings, of those of one serial
// number and moment the first stored.
TEST(SqliteStoreLayouts, AnEarlierLayoutIsReadAndUpgradedInPlace)
{
    TempDir dir;
    const auto moment = at(2026, 12, 17, 21, 5, 7, 123);
    const TReading first = readingAt("127.0.0.1:10001", moment);
    const TReading later = readingAt("127.0.0.1:10001", moment + minutes(5));
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string file = dir.file("layout" + std::to_string(version) + ".db");
        makeLayout(file, version, {first, later});
        // The layout kept a second copy of the first reading, by another
        // address.
        TestStore::queryOf(
            file, "INSERT INTO readings (meter, time_utc_ms, utc_offset_s, brightness, "
                  "temperature, nelm, protocol, model, feature, serial, unit_info, unit_data, "
                  "unit_calibration) SELECT '127.0.0.1:10002', time_utc_ms, utc_offset_s, "
                  "brightness, temperature, nelm, protocol, model, feature, serial, unit_info, "
                  "unit_data, unit_calibration FROM readings WHERE id = 1");
        {
            const TSqliteStore old(file, TStoreAccess::Read);
            EXPECT_EQ(old.Readings().size(), 3u);
            EXPECT_TRUE(old.Nights().empty());
        }
        EXPECT_EQ(TestStore::queryOf(file, "PRAGMA user_version"), std::to_string(version));

        TSqliteStore store(file);
        EXPECT_EQ(TestStore::queryOf(file, "PRAGMA user_version"), "3");
        const std::vector<TReading> kept = store.Readings();
        ASSERT_EQ(kept.size(), 2u);
        expectSame(kept[0], first);
        expectSame(kept[1], later);
        EXPECT_FALSE(store.Add(readingAt("127.0.0.1:10003", moment)));
        const TNightSummary night = nightOf("00003911", "2026-12-17", 21.3);
        store.AddNight(night);
        EXPECT_EQ(nightTexts(store.Nights()), nightTexts({night}));
    }
}
