#include "output/PostgresStore.h"

#include "output/Postgres.h"
#include "platform/DateTime.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace {

// The layout of the store's tables; lumivar_layout says which one a
// database has. A later layout adds a statement to Upgrades that takes a
// database from the one before it.
constexpr int LayoutVersion = 1;
const std::vector<std::string> Upgrades = {};

// Held while the tables are made or upgraded, so that two programs that
// start at once do it once ("LUMV").
constexpr const char* LayoutLock = "SELECT pg_advisory_xact_lock(1280658774)";

const char* const Layout = R"sql(
CREATE TABLE lumivar_layout (version integer NOT NULL);
CREATE TABLE readings (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    meter text COLLATE "C" NOT NULL,
    time_utc timestamptz NOT NULL,
    utc_offset_s integer NOT NULL,
    brightness double precision NOT NULL,
    temperature double precision NOT NULL,
    nelm double precision NOT NULL,
    frequency_hz double precision,
    counts bigint,
    period_s double precision,
    protocol text COLLATE "C" NOT NULL,
    model text COLLATE "C" NOT NULL,
    feature text COLLATE "C" NOT NULL,
    serial text COLLATE "C" NOT NULL,
    unit_info bytea NOT NULL,
    unit_data bytea NOT NULL,
    unit_calibration bytea NOT NULL
);
-- A reading is its meter's at its moment, its meter known by the serial
-- number (by the address for a meter that gives none): one that comes again
-- is kept once.
CREATE UNIQUE INDEX readings_serial_time
    ON readings (serial, time_utc, (CASE WHEN serial = '' THEN meter ELSE '' END));
CREATE INDEX readings_meter_time ON readings (meter, time_utc);
CREATE TABLE nights (
    meter text COLLATE "C" NOT NULL,
    night date NOT NULL,
    summary jsonb NOT NULL,
    PRIMARY KEY (meter, night)
);
)sql";

const char* const Columns = "meter, time_utc, utc_offset_s, brightness, temperature, nelm, "
                            "frequency_hz, counts, period_s, protocol, model, feature, serial, "
                            "unit_info, unit_data, unit_calibration";
constexpr int ColumnCount = 16;
// Readings in one INSERT at most: PostgreSQL takes 65535 parameters.
constexpr std::size_t ChunkReadings = 1000;

// Where the system keeps the certificates it trusts (Debian's
// ca-certificates).
const char* const SystemCertificates = "/etc/ssl/certs/ca-certificates.crt";

const char* const PasswordRefused =
    "A PostgreSQL store's address may not hold a password (it is not shown here): give it in "
    "~/.pgpass, in the file that PGPASSFILE or the address's passfile names, or in PGPASSWORD.";

using TOptions = std::map<std::string, std::string>;

// Whether the URI's user information ("user:secret@") holds a password
// field: looked at before libpq reads the URI, so that none of its
// messages can show the password.
bool holdsPasswordField(const std::string& uri)
{
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return false;
    const std::size_t start = scheme + 3;
    const std::size_t end = uri.find_first_of("/?", start);
    const std::string authority = uri.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t at = authority.rfind('@');
    return at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
}

// The settings the URI gives, as libpq reads them. Throws EReadingStore for
// a URI that is none or that holds a password, never showing the password.
TOptions uriOptions(const std::string& uri)
{
    if (holdsPasswordField(uri))
        throw EReadingStore(PasswordRefused);
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
    if (parsed == nullptr) {
        const std::string detail = error != nullptr ? PgMessageLine(error) : std::string();
        PQfreemem(error);
        std::string lower;
        for (const char c : uri)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // libpq quotes the part it could not read, which might be a
        // password.
        const bool showable = lower.find("password") == std::string::npos &&
                              uri.find('%') == std::string::npos && !detail.empty();
        throw EReadingStore("The readings store's address is not a PostgreSQL connection URI" +
                            (showable ? ": " + detail : std::string(".")));
    }
    TOptions options;
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option)
        if (option->val != nullptr)
            options[option->keyword] = option->val;
    PQconninfoFree(parsed);
    if (options.count("password") != 0 || options.count("sslpassword") != 0)
        throw EReadingStore(PasswordRefused);
    return options;
}

std::string option(const TOptions& options, const char* keyword)
{
    const auto found = options.find(keyword);
    return found == options.end() ? std::string() : found->second;
}

std::string identityOf(const TOptions& options)
{
    std::string identity = "postgresql://";
    if (const std::string user = option(options, "user"); !user.empty())
        identity += user + "@";
    const std::string host = option(options, "host");
    identity += host.empty() ? option(options, "hostaddr") : host;
    if (const std::string port = option(options, "port"); !port.empty())
        identity += ":" + port;
    identity += "/" + option(options, "dbname");
    if (const std::string extra = option(options, "options"); !extra.empty())
        identity += "?options=" + extra;
    return identity;
}

// A text as part of a URI: every byte but the unreserved ones and "/"
// escaped.
std::string uriComponent(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string part;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            part += c;
        } else {
            part += '%';
            part += hex[byte >> 4];
            part += hex[byte & 15];
        }
    }
    return part;
}

bool readable(const std::string& file)
{
    return !file.empty() && ::access(file.c_str(), R_OK) == 0;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// libpq's settings for the URI: defaults that the URI may override before
// it, the system's certificates after it where the server is to be
// verified and nothing else names the certificates.
std::vector<std::pair<std::string, std::string>> connectionSettings(const std::string& uri,
                                                                    const TOptions& options)
{
    std::vector<std::pair<std::string, std::string>> settings = {
        {"connect_timeout", "10"},
        {"fallback_application_name", "lumivar"},
        {"client_encoding", "UTF8"},
        // A server that vanishes (a cable, a crash of its machine) is
        // noticed within a minute or so, not after the system's two hours.
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "60000"},
        {"dbname", uri},
    };
    std::string mode = option(options, "sslmode");
    if (mode.empty())
        mode = environment("PGSSLMODE");
    const bool verify = mode == "verify-ca" || mode == "verify-full";
    const std::string home = environment("HOME");
    if (verify && option(options, "sslrootcert").empty() && environment("PGSSLROOTCERT").empty() &&
        !(home.empty() ? false : readable(home + "/.postgresql/root.crt")) &&
        readable(SystemCertificates))
        settings.emplace_back("sslrootcert", SystemCertificates);
    return settings;
}

// A refusal of what a reading or summary holds (a data exception, a broken
// rule, a value past a limit) rather than of the store.
bool refusesTheReading(const std::string& state)
{
    const std::string kind = state.substr(0, 2);
    return kind == "22" || kind == "23" || kind == "54";
}

[[noreturn]] void rethrow(const EPostgres& error)
{
    if (refusesTheReading(error.State))
        throw EReadingRefused(error.Message());
    throw EReadingStore(error.Message());
}

void required(TPgParams& params, double value)
{
    // A NaN goes in as NULL, as SQLite keeps it: a required value is then
    // refused.
    if (std::isnan(value))
        params.Null(pgtype::Float8);
    else
        params.Float8(value);
}

void optional(TPgParams& params, const std::optional<double>& value)
{
    if (value)
        required(params, *value);
    else
        params.Null(pgtype::Float8);
}

void bind(TPgParams& params, const TReading& reading)
{
    params.Text(reading.Meter);
    params.Moment(reading.TimeUtc);
    params.Int4(reading.UtcOffsetSeconds);
    required(params, reading.Brightness);
    required(params, reading.Temperature);
    required(params, reading.Nelm);
    optional(params, reading.FrequencyHz);
    if (reading.Counts)
        params.Int8(*reading.Counts);
    else
        params.Null(pgtype::Int8);
    optional(params, reading.PeriodS);
    params.Text(reading.Protocol);
    params.Text(reading.Model);
    params.Text(reading.Feature);
    params.Text(reading.Serial);
    params.Bytes(reading.UnitInfo);
    params.Bytes(reading.UnitData);
    params.Bytes(reading.UnitCalibration);
}

TReading fromRow(const TPgRow& row)
{
    int at = 0;
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.Meter = row.Bytes(at++);
    reading.TimeUtc = row.Moment(at++);
    reading.UtcOffsetSeconds = row.Int4(at++);
    reading.Timestamp = dateTimeAtOffset(reading.TimeUtc, reading.UtcOffsetSeconds);
    const auto number = [&row](int column) {
        return row.IsNull(column) ? std::numeric_limits<double>::quiet_NaN() : row.Float8(column);
    };
    reading.Brightness = number(at++);
    reading.Temperature = number(at++);
    reading.Nelm = number(at++);
    if (!row.IsNull(at))
        reading.FrequencyHz = row.Float8(at);
    ++at;
    if (!row.IsNull(at))
        reading.Counts = row.Int8(at);
    ++at;
    if (!row.IsNull(at))
        reading.PeriodS = row.Float8(at);
    ++at;
    reading.Protocol = row.Bytes(at++);
    reading.Model = row.Bytes(at++);
    reading.Feature = row.Bytes(at++);
    reading.Serial = row.Bytes(at++);
    reading.UnitInfo = row.Bytes(at++);
    reading.UnitData = row.Bytes(at++);
    reading.UnitCalibration = row.Bytes(at++);
    return reading;
}

std::string insertStatement(std::size_t readings)
{
    std::string sql = std::string("INSERT INTO readings (") + Columns + ") VALUES ";
    int parameter = 0;
    for (std::size_t i = 0; i < readings; ++i) {
        sql += i == 0 ? "(" : ", (";
        for (int column = 0; column < ColumnCount; ++column)
            sql += (column == 0 ? "$" : ", $") + std::to_string(++parameter);
        sql += ")";
    }
    // A repeat is skipped, and only a repeat: a reading that breaks another
    // rule still fails.
    return sql + " ON CONFLICT DO NOTHING";
}

// The condition of a query's meters, each an address or a serial number
// with or without its leading zeros, as parameters from the next one on.
std::string metersCondition(const std::vector<std::string>& meters, TPgParams& params,
                            bool serialColumn)
{
    std::string condition;
    for (const std::string& meter : meters) {
        params.Text(meter);
        const std::string p = "$" + std::to_string(params.Count());
        const std::string serial = serialColumn ? "serial" : "meter";
        condition += (condition.empty() ? "" : " OR ") + ("meter = " + p) +
                     (serialColumn ? " OR serial = " + p : std::string()) + " OR (ltrim(" + serial +
                     ", '0') = ltrim(" + p + ", '0') AND " + p + " <> '')";
    }
    return " AND (" + condition + ")";
}

} // namespace

bool IsPostgresStore(const std::string& Name)
{
    return Name.rfind("postgresql://", 0) == 0 || Name.rfind("postgres://", 0) == 0;
}

std::string PostgresStoreIdentity(const std::string& Uri)
{
    return identityOf(uriOptions(Uri));
}

std::string PostgresUriWithCa(const std::string& Uri, const std::string& CaFile)
{
    if (!option(uriOptions(Uri), "sslrootcert").empty())
        throw EReadingStore("The readings store's address names its certificates (sslrootcert) "
                            "already: give them there or with --db-ca, not both.");
    const std::size_t query = Uri.find('?');
    const char separator = query == std::string::npos ? '?' : (Uri.back() == '&' ? '\0' : '&');
    std::string uri = Uri;
    if (separator != '\0')
        uri += separator;
    return uri + "sslrootcert=" + uriComponent(CaFile);
}

struct TPostgresStore::Impl {
    TOptions Options;
    std::string Uri;
    std::string Name;
    bool Write = false;
    std::unique_ptr<TPgConnection> Connection;

    // The connection, made again when the last one was lost.
    TPgConnection& connection()
    {
        if (Connection && Connection->Ok())
            return *Connection;
        Connection.reset();
        auto made = std::make_unique<TPgConnection>(connectionSettings(Uri, Options), Name);
        if (Write) {
            // Another program's lock holds a write up as long as SQLite's
            // busy time-out at most, and a write no longer than a minute;
            // then the readings wait in the queue.
            made->Execute("SET lock_timeout = 5000; SET statement_timeout = 60000");
        } else {
            made->Execute("SET default_transaction_read_only = on");
        }
        Connection = std::move(made);
        return *Connection;
    }

    void adopt();
    int check(TPgConnection& db);
};

// The layout version the database has: 0 when it has no store yet. Throws
// EPostgres for a database of another program's or a later version.
int TPostgresStore::Impl::check(TPgConnection& db)
{
    if (db.Value("SELECT to_regclass('lumivar_layout')::text")) {
        const std::optional<std::string> version =
            db.Value("SELECT max(version)::text FROM lumivar_layout");
        const int found = version ? std::stoi(*version) : 0;
        if (found < 1 || found > LayoutVersion)
            throw EPostgres("Cannot use " + Name, "it was made by another version of the program.");
        return found;
    }
    if (db.Value("SELECT to_regclass('readings')::text") ||
        db.Value("SELECT to_regclass('nights')::text"))
        throw EPostgres("Cannot use " + Name,
                        "it holds a table \"readings\" or \"nights\" of another program.");
    return 0;
}

void TPostgresStore::Impl::adopt()
{
    TPgConnection& db = connection();
    db.Execute("BEGIN");
    try {
        db.Execute(LayoutLock);
        const int version = check(db);
        if (version == 0) {
            db.Execute(Layout);
            TPgParams params;
            params.Int4(LayoutVersion);
            db.Run("INSERT INTO lumivar_layout (version) VALUES ($1)", params);
        } else if (version < LayoutVersion) {
            // Each step keeps what the tables hold and adds what the next
            // layout has more.
            for (int at = version; at < LayoutVersion; ++at)
                db.Execute(Upgrades[static_cast<std::size_t>(at - 1)]);
            TPgParams params;
            params.Int4(LayoutVersion);
            db.Run("UPDATE lumivar_layout SET version = $1", params);
        }
        db.Execute("COMMIT");
    } catch (...) {
        if (db.Ok())
            db.Execute("ROLLBACK");
        throw;
    }
}

TPostgresStore::TPostgresStore(const std::string& Uri, TStoreAccess Access)
    : FImpl(std::make_unique<Impl>())
{
    FImpl->Options = uriOptions(Uri);
    FImpl->Uri = Uri;
    FImpl->Name = "the readings store " + identityOf(FImpl->Options);
    FImpl->Write = Access == TStoreAccess::Write;
    try {
        if (FImpl->Write) {
            FImpl->adopt();
        } else if (FImpl->check(FImpl->connection()) == 0) {
            throw EPostgres("Cannot use " + FImpl->Name,
                            "it holds no readings store (log --db or collect makes one).");
        }
    } catch (const EPostgres& error) {
        throw EReadingStore(error.Message());
    }
}

TPostgresStore::~TPostgresStore() = default;

const std::string& TPostgresStore::Name() const
{
    return FImpl->Name;
}

std::size_t TPostgresStore::Add(const std::vector<TReading>& Readings)
{
    for (const TReading& reading : Readings)
        if (reading.Stage != TReadingStage::Complete)
            throw EReadingRefused("Only a reading that was taken can be kept in " + Name() + ".");
    if (!FImpl->Write)
        throw EReadingRefused(Name() + " is open only for reading.");
    if (Readings.empty())
        return 0;
    std::uint64_t added = 0;
    try {
        TPgConnection& db = FImpl->connection();
        // All or none: more than one statement goes in one transaction.
        const bool transaction = Readings.size() > ChunkReadings;
        if (transaction)
            db.Execute("BEGIN");
        try {
            for (std::size_t first = 0; first < Readings.size(); first += ChunkReadings) {
                const std::size_t count = std::min(ChunkReadings, Readings.size() - first);
                TPgParams params;
                for (std::size_t i = first; i < first + count; ++i)
                    bind(params, Readings[i]);
                added += db.Run(insertStatement(count), params);
            }
            if (transaction)
                db.Execute("COMMIT");
        } catch (const EPostgres&) {
            if (transaction && db.Ok())
                db.Execute("ROLLBACK");
            throw;
        }
    } catch (const EPostgres& error) {
        rethrow(error);
    }
    return static_cast<std::size_t>(added);
}

void TPostgresStore::ForEach(const TStoreQuery& Query,
                             const std::function<void(const TReading& Reading)>& Each) const
{
    TPgParams params;
    std::string sql = std::string("SELECT ") + Columns + " FROM readings WHERE true";
    if (!Query.Meters.empty())
        sql += metersCondition(Query.Meters, params, true);
    if (Query.From) {
        params.Moment(*Query.From);
        sql += " AND time_utc >= $" + std::to_string(params.Count());
    }
    if (Query.To) {
        params.Moment(*Query.To);
        sql += " AND time_utc < $" + std::to_string(params.Count());
    }
    sql += " ORDER BY meter, time_utc, id";
    try {
        FImpl->connection().ForEach(sql, params,
                                    [&Each](const TPgRow& row) { Each(fromRow(row)); });
    } catch (const EPostgres& error) {
        throw EReadingStore(error.Message());
    }
}

std::vector<std::string> TPostgresStore::Meters() const
{
    std::vector<std::string> meters;
    try {
        FImpl->connection().ForEach(
            "SELECT DISTINCT meter FROM readings ORDER BY meter", {},
            [&meters](const TPgRow& row) { meters.push_back(row.Bytes(0)); });
    } catch (const EPostgres& error) {
        throw EReadingStore(error.Message());
    }
    return meters;
}

void TPostgresStore::AddNight(const TNightSummary& Summary)
{
    if (!FImpl->Write)
        throw EReadingRefused(Name() + " is open only for reading.");
    try {
        TPgParams params;
        params.Text(Summary.Meter);
        params.AsText(pgtype::Date, Summary.Night);
        params.AsText(pgtype::Jsonb, NightSummaryJson(Summary).dump());
        FImpl->connection().Run("INSERT INTO nights (meter, night, summary) VALUES ($1, $2, $3) "
                                "ON CONFLICT (meter, night) DO UPDATE SET summary = "
                                "excluded.summary",
                                params);
    } catch (const EPostgres& error) {
        rethrow(error);
    }
}

std::vector<TNightSummary> TPostgresStore::Nights(const TStoreQuery& Query) const
{
    TPgParams params;
    std::string sql = "SELECT summary::text FROM nights WHERE true";
    if (!Query.Meters.empty())
        sql += metersCondition(Query.Meters, params, false);
    // The evening's date against the dates of the limits.
    const auto date = [](TUtcTime moment) { return isoUtcText(moment).substr(0, 10); };
    if (Query.From) {
        params.AsText(pgtype::Date, date(*Query.From));
        sql += " AND night >= $" + std::to_string(params.Count());
    }
    if (Query.To) {
        params.AsText(pgtype::Date, date(*Query.To));
        sql += " AND night < $" + std::to_string(params.Count());
    }
    sql += " ORDER BY meter, night";
    std::vector<std::string> texts;
    try {
        FImpl->connection().ForEach(sql, params,
                                    [&texts](const TPgRow& row) { texts.push_back(row.Bytes(0)); });
    } catch (const EPostgres& error) {
        throw EReadingStore(error.Message());
    }
    std::vector<TNightSummary> nights;
    for (const std::string& text : texts) {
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
    return nights;
}
