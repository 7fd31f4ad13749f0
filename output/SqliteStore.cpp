#include "output/SqliteStore.h"

#include "output/Sqlite.h"
#include "platform/DateTime.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>

namespace {

// Marks the file as ours ("LUMV"), so that another program's database is
// never taken for a store, and says which layout it has.
constexpr std::int64_t ApplicationId = 0x4C554D56;
constexpr std::int64_t LayoutVersion = 3;
// Layout 1 had the readings alone, layout 2 kept a reading once by its
// address rather than its serial number; such a store is still read and is
// upgraded in place when it is opened to write.
constexpr std::int64_t OldestLayoutVersion = 1;

const char* const NightsLayout = R"sql(
CREATE TABLE nights (
    meter TEXT NOT NULL,
    night TEXT NOT NULL,
    summary TEXT NOT NULL,
    PRIMARY KEY (meter, night)
);
)sql";

// A reading is its meter's at its moment, its meter known by the serial
// number (by the address for a meter that gives none): one that comes again,
// also by another address or another collector, is kept once.
const char* const ReadingIndexes = R"sql(
CREATE UNIQUE INDEX readings_serial_time
    ON readings (serial, time_utc_ms, (CASE WHEN serial = '' THEN meter ELSE '' END));
CREATE INDEX readings_meter_time ON readings (meter, time_utc_ms);
)sql";

// From layout 2: of the readings that the new key takes for one, the first
// stored stays.
const std::string OncePerSerial = std::string(R"sql(
DELETE FROM readings WHERE id NOT IN (
    SELECT min(id) FROM readings
    GROUP BY serial, time_utc_ms, (CASE WHEN serial = '' THEN meter ELSE '' END));
DROP INDEX readings_meter_time;
)sql") + ReadingIndexes;

const std::string CreateLayout = std::string(R"sql(
CREATE TABLE readings (
    id INTEGER PRIMARY KEY,
)sql") + sqlitereading::ColumnDefinitions +
                                 R"sql(
);
)sql" + ReadingIndexes + NightsLayout;

// What SQLite says of a reading rather than of the store.
bool refusesTheReading(int code)
{
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG ||
           code == SQLITE_RANGE;
}

[[noreturn]] void rethrow(const ESqlite& error)
{
    if (refusesTheReading(error.Code))
        throw EReadingRefused(error.Message());
    throw EReadingStore(error.Message());
}

// How a store opened only to read is opened, so that it is read whatever its
// user may do to its folder, and so that nothing is left beside it.
TSqliteDatabase::TMode readingMode(const std::string& fileName)
{
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    if (::access(fileName.c_str(), W_OK) == 0 &&
        ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) {
        // With the locks of any reader; as the last to close it, SQLite
        // removes the -wal and -shm files that it made.
        return TSqliteDatabase::TMode::ReadWrite;
    }
    std::error_code error;
    if (std::filesystem::exists(fileName + "-wal", error)) {
        // A logger has it open (or died with it open): its -shm file, which
        // a reader may use without writing, tells what its -wal holds.
        return TSqliteDatabase::TMode::ReadOnly;
    }
    // No one writes it: all is in the file itself, and a reader that may
    // not make the -shm file reads it as it lies.
    return TSqliteDatabase::TMode::Immutable;
}

} // namespace

namespace sqlitereading {

const char* const ColumnDefinitions = R"sql(    meter TEXT NOT NULL,
    time_utc_ms INTEGER NOT NULL,
    utc_offset_s INTEGER NOT NULL,
    brightness REAL NOT NULL,
    temperature REAL NOT NULL,
    nelm REAL NOT NULL,
    frequency_hz REAL,
    counts INTEGER,
    period_s REAL,
    protocol TEXT NOT NULL,
    model TEXT NOT NULL,
    feature TEXT NOT NULL,
    serial TEXT NOT NULL,
    unit_info TEXT NOT NULL,
    unit_data TEXT NOT NULL,
    unit_calibration TEXT NOT NULL)sql";

const char* const Columns = "meter, time_utc_ms, utc_offset_s, brightness, temperature, nelm, "
                            "frequency_hz, counts, period_s, protocol, model, feature, serial, "
                            "unit_info, unit_data, unit_calibration";

const char* const Parameters = "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";

void Bind(TSqliteStatement& Statement, int First, const TReading& Reading)
{
    int at = First;
    Statement.Bind(at++, Reading.Meter);
    Statement.Bind(at++, std::int64_t{Reading.TimeUtc.time_since_epoch().count()});
    Statement.Bind(at++, std::int64_t{Reading.UtcOffsetSeconds});
    Statement.Bind(at++, Reading.Brightness);
    Statement.Bind(at++, Reading.Temperature);
    Statement.Bind(at++, Reading.Nelm);
    Statement.Bind(at++, Reading.FrequencyHz);
    Statement.Bind(at++, Reading.Counts);
    Statement.Bind(at++, Reading.PeriodS);
    Statement.Bind(at++, Reading.Protocol);
    Statement.Bind(at++, Reading.Model);
    Statement.Bind(at++, Reading.Feature);
    Statement.Bind(at++, Reading.Serial);
    Statement.Bind(at++, Reading.UnitInfo);
    Statement.Bind(at++, Reading.UnitData);
    Statement.Bind(at++, Reading.UnitCalibration);
}

TReading FromRow(const TSqliteStatement& Row, int First)
{
    int at = First;
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.Meter = Row.Text(at++);
    reading.TimeUtc = TUtcTime(std::chrono::milliseconds(Row.Int(at++)));
    reading.UtcOffsetSeconds = static_cast<int>(Row.Int(at++));
    reading.Timestamp = dateTimeAtOffset(reading.TimeUtc, reading.UtcOffsetSeconds);
    // SQLite keeps a NaN as NULL; a queue, which takes any reading, gives it
    // back as it came.
    const auto required = [&Row](int column) {
        return Row.IsNull(column) ? std::numeric_limits<double>::quiet_NaN() : Row.Real(column);
    };
    reading.Brightness = required(at++);
    reading.Temperature = required(at++);
    reading.Nelm = required(at++);
    if (!Row.IsNull(at))
        reading.FrequencyHz = Row.Real(at);
    ++at;
    if (!Row.IsNull(at))
        reading.Counts = Row.Int(at);
    ++at;
    if (!Row.IsNull(at))
        reading.PeriodS = Row.Real(at);
    ++at;
    reading.Protocol = Row.Text(at++);
    reading.Model = Row.Text(at++);
    reading.Feature = Row.Text(at++);
    reading.Serial = Row.Text(at++);
    reading.UnitInfo = Row.Text(at++);
    reading.UnitData = Row.Text(at++);
    reading.UnitCalibration = Row.Text(at++);
    return reading;
}

} // namespace sqlitereading

struct TSqliteStore::Impl {
    Impl(const std::string& fileName, TSqliteDatabase::TMode mode)
        : Database(fileName, "the readings store", mode)
    {}

    TSqliteDatabase Database;
    std::unique_ptr<TSqliteStatement> Insert;
    std::int64_t Version = LayoutVersion;
};

TSqliteStore::TSqliteStore(const std::string& FileName, TStoreAccess Access)
{
    const bool write = Access == TStoreAccess::Write;
    try {
        FImpl = std::make_unique<Impl>(FileName, write ? TSqliteDatabase::TMode::Create
                                                       : readingMode(FileName));
        TSqliteDatabase& db = FImpl->Database;
        if (!write) {
            db.Execute("PRAGMA query_only = ON");
            FImpl->Version = db.Check(ApplicationId, OldestLayoutVersion, LayoutVersion);
            return;
        }
        db.Adopt(ApplicationId, LayoutVersion, CreateLayout, {NightsLayout, OncePerSerial});
        db.Execute("PRAGMA journal_mode = WAL");
        // In WAL mode a crash of the program loses nothing committed; only a
        // power cut can take the last moments with it.
        db.Execute("PRAGMA synchronous = NORMAL");
        // A repeat is skipped, and only a repeat: "OR IGNORE" would also
        // skip, without a word, a reading that breaks another rule.
        FImpl->Insert = std::make_unique<TSqliteStatement>(
            db, std::string("INSERT INTO readings (") + sqlitereading::Columns + ") VALUES (" +
                    sqlitereading::Parameters + ") ON CONFLICT DO NOTHING");
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
}

TSqliteStore::~TSqliteStore() = default;

const std::string& TSqliteStore::Name() const
{
    return FImpl->Database.Name();
}

std::size_t TSqliteStore::Add(const std::vector<TReading>& Readings)
{
    for (const TReading& reading : Readings)
        if (reading.Stage != TReadingStage::Complete)
            throw EReadingRefused("Only a reading that was taken can be kept in " + Name() + ".");
    if (!FImpl->Insert)
        throw EReadingRefused(Name() + " is open only for reading.");
    TSqliteStatement& insert = *FImpl->Insert;
    std::size_t added = 0;
    try {
        TSqliteTransaction transaction(FImpl->Database);
        for (const TReading& reading : Readings) {
            sqlitereading::Bind(insert, 1, reading);
            insert.Run();
            added += static_cast<std::size_t>(FImpl->Database.Changes() > 0 ? 1 : 0);
        }
        transaction.Commit();
    } catch (const ESqlite& error) {
        insert.Reset();
        rethrow(error);
    }
    return added;
}

void TSqliteStore::ForEach(const TStoreQuery& Query,
                           const std::function<void(const TReading& Reading)>& Each) const
{
    std::string sql = std::string("SELECT ") + sqlitereading::Columns + " FROM readings WHERE 1";
    int parameter = 0;
    if (!Query.Meters.empty()) {
        std::string meters;
        for (std::size_t i = 0; i < Query.Meters.size(); ++i) {
            const std::string p = "?" + std::to_string(++parameter);
            meters += (i == 0 ? "" : " OR ") + ("meter = " + p + " OR serial = " + p) +
                      " OR (ltrim(serial, '0') = ltrim(" + p + ", '0') AND " + p + " <> '')";
        }
        sql += " AND (" + meters + ")";
    }
    const int from = Query.From ? ++parameter : 0;
    const int to = Query.To ? ++parameter : 0;
    if (Query.From)
        sql += " AND time_utc_ms >= ?" + std::to_string(from);
    if (Query.To)
        sql += " AND time_utc_ms < ?" + std::to_string(to);
    sql += " ORDER BY meter, time_utc_ms, id";
    try {
        TSqliteStatement select(FImpl->Database, sql);
        for (std::size_t i = 0; i < Query.Meters.size(); ++i)
            select.Bind(static_cast<int>(i) + 1, Query.Meters[i]);
        if (Query.From)
            select.Bind(from, std::int64_t{Query.From->time_since_epoch().count()});
        if (Query.To)
            select.Bind(to, std::int64_t{Query.To->time_since_epoch().count()});
        while (select.Step())
            Each(sqlitereading::FromRow(select, 0));
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
}

std::vector<std::string> TSqliteStore::Meters() const
{
    std::vector<std::string> meters;
    try {
        TSqliteStatement select(FImpl->Database,
                                "SELECT DISTINCT meter FROM readings ORDER BY meter");
        while (select.Step())
            meters.push_back(select.Text(0));
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
    return meters;
}

void TSqliteStore::AddNight(const TNightSummary& Summary)
{
    if (!FImpl->Insert)
        throw EReadingRefused(Name() + " is open only for reading.");
    try {
        TSqliteStatement insert(
            FImpl->Database, "INSERT INTO nights (meter, night, summary) VALUES (?, ?, ?) "
                             "ON CONFLICT (meter, night) DO UPDATE SET summary = excluded.summary");
        insert.Bind(1, Summary.Meter);
        insert.Bind(2, Summary.Night);
        insert.Bind(3, NightSummaryJson(Summary).dump());
        insert.Run();
    } catch (const ESqlite& error) {
        rethrow(error);
    }
}

std::vector<TNightSummary> TSqliteStore::Nights(const TStoreQuery& Query) const
{
    std::vector<TNightSummary> nights;
    if (FImpl->Version < 2)
        return nights;
    std::string sql = "SELECT summary FROM nights WHERE 1";
    int parameter = 0;
    if (!Query.Meters.empty()) {
        std::string meters;
        for (std::size_t i = 0; i < Query.Meters.size(); ++i) {
            const std::string p = "?" + std::to_string(++parameter);
            meters += (i == 0 ? "" : " OR ") + ("meter = " + p) +
                      " OR (ltrim(meter, '0') = ltrim(" + p + ", '0') AND " + p + " <> '')";
        }
        sql += " AND (" + meters + ")";
    }
    // The evening's date against the dates of the limits.
    const auto date = [](TUtcTime moment) { return isoUtcText(moment).substr(0, 10); };
    const int from = Query.From ? ++parameter : 0;
    const int to = Query.To ? ++parameter : 0;
    if (Query.From)
        sql += " AND night >= ?" + std::to_string(from);
    if (Query.To)
        sql += " AND night < ?" + std::to_string(to);
    sql += " ORDER BY meter, night";
    try {
        TSqliteStatement select(FImpl->Database, sql);
        for (std::size_t i = 0; i < Query.Meters.size(); ++i)
            select.Bind(static_cast<int>(i) + 1, Query.Meters[i]);
        if (Query.From)
            select.Bind(from, date(*Query.From));
        if (Query.To)
            select.Bind(to, date(*Query.To));
        while (select.Step()) {
            const std::string text = select.Text(0);
            const auto json = nlohmann::json::parse(text, nullptr, false);
            if (json.is_discarded())
                throw EReadingStore(Name() + " holds a night's summary that is no JSON.");
            try {
                nights.push_back(NightSummaryFromJson(json));
            } catch (const EReadingStore&) {
                throw;
            } catch (const Exception& error) {
                throw EReadingStore(Name() + ": " + error.Message());
            }
        }
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
    return nights;
}
