/*
 * Wraps libpq: a connection, the parameters of a statement, mostly in PostgreSQL's binary format,
 * and the rows read back from it. TPgParams gathers parallel lists, which Run and ForEach pass to
 * the library through Arrays, and TPgRow turns the big-endian bytes of a result back into numbers
 * and moments. A failed statement ends in fail, which throws EPostgres with the message folded
 * into one line. A connection serves one statement at a time, so the function given to ForEach
 * must not use the same connection.
 */
#include "output/Postgres.h"

#include <libpq-fe.h>

#include <bit>
#include <cstring>
#include <endian.h>
#include <memory>

namespace {

using std::chrono::milliseconds;

// PostgreSQL counts its moments in microseconds from 2000-01-01 00:00 UTC.
constexpr std::int64_t PostgresEpochMs = 946684800000;

// Lets a result be released on every way out, also when fail throws.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Without a processor of its own, libpq prints the server's notices to stderr.
void ignoreNotice(void*, const char*) {}

// Copies the bytes as they lie in memory and swaps nothing: callers pass a value already turned by
// htobe32 or htobe64.
template <class T>
std::string bigEndian(T value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

} // namespace

// A break or tab is only remembered, and becomes one space when another character follows, so
// those at either end vanish: "a\n\tb\n" gives "a b".
std::string PgMessageLine(std::string_view Message)
{
    std::string line;
    bool space = false;
    for (const char c : Message) {
        if (c == '\n' || c == '\r' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !line.empty() && line.back() != ' ')
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}

// The four lists grow together, so one index describes one parameter, with $1 at index 0. Format 1
// is binary, 0 is text.
void TPgParams::add(unsigned type, std::string value, int format)
{
    FTypes.push_back(type);
    FValues.push_back(std::move(value));
    FNull.push_back(false);
    FFormats.push_back(format);
}

void TPgParams::Int4(std::int32_t Value)
{
    add(pgtype::Int4, bigEndian(htobe32(static_cast<std::uint32_t>(Value))));
}

void TPgParams::Int8(std::int64_t Value)
{
    add(pgtype::Int8, bigEndian(htobe64(static_cast<std::uint64_t>(Value))));
}

void TPgParams::Float8(double Value)
{
    // bit_cast keeps the bits of the double for the byte swap; a plain conversion would cut 1.5 to
    // 1.
    add(pgtype::Float8, bigEndian(htobe64(std::bit_cast<std::uint64_t>(Value))));
}

void TPgParams::Moment(std::chrono::sys_time<milliseconds> Value)
{
    // One second past the epoch is 946684801000 ms; less the epoch that is 1000 ms, sent as
    // 1000000 microseconds. Earlier moments come out negative, and the unsigned cast keeps their
    // bits.
    const std::int64_t micro = (Value.time_since_epoch().count() - PostgresEpochMs) * 1000;
    add(pgtype::Timestamptz, bigEndian(htobe64(static_cast<std::uint64_t>(micro))));
}

void TPgParams::Null(unsigned Type)
{
    add(Type, {});
    // add has just entered false for this parameter. With true, Arrays passes a null pointer,
    // which libpq sends as NULL.
    FNull.back() = true;
}

void TPgParams::AsText(unsigned Type, std::string Value)
{
    add(Type, std::move(Value), 0);
}

// The view points into the result and ends with it. The length is needed because a binary value
// may contain zero bytes.
std::string_view TPgRow::raw(int column) const
{
    return {PQgetvalue(FResult, FRow, column),
            static_cast<std::size_t>(PQgetlength(FResult, FRow, column))};
}

bool TPgRow::IsNull(int Column) const
{
    return PQgetisnull(FResult, FRow, Column) != 0;
}

std::string TPgRow::Bytes(int Column) const
{
    return std::string(raw(Column));
}

std::int32_t TPgRow::Int4(int Column) const
{
    std::uint32_t value = 0;
    const std::string_view bytes = raw(Column);
    // The copy is bounded by both sizes. A NULL has length 0 and reads as 0, so ask IsNull first
    // where the two differ.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return static_cast<std::int32_t>(be32toh(value));
}

std::int64_t TPgRow::Int8(int Column) const
{
    std::uint64_t value = 0;
    const std::string_view bytes = raw(Column);
    // The column has to be eight bytes wide: a four-byte 1 would fill only the upper half and read
    // as 4294967296.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return static_cast<std::int64_t>(be64toh(value));
}

double TPgRow::Float8(int Column) const
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(Int8(Column)));
}

std::chrono::sys_time<milliseconds> TPgRow::Moment(int Column) const
{
    // Floored to the millisecond, for a moment that another program wrote
    // finer.
    const std::int64_t micro = Int8(Column);
    // Division rounds toward zero, so a negative remainder takes one more off: -1500 microseconds
    // give -1 - 1 = -2 ms, while -2000 give just -2.
    const std::int64_t ms = micro / 1000 - (micro % 1000 < 0 ? 1 : 0);
    return std::chrono::sys_time<milliseconds>(milliseconds(ms + PostgresEpochMs));
}

TPgConnection::TPgConnection(const std::vector<std::pair<std::string, std::string>>& Settings,
                             std::string What)
    : FWhat(std::move(What))
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : Settings) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    // libpq finds the end of both lists by the null pointer. The other pointers reach into
    // Settings, which outlives the call.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    FConn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (FConn == nullptr)
        throw EPostgres("Cannot reach " + FWhat, "out of memory");
    // A failed attempt still leaves an object to free, and the destructor does not run when the
    // constructor throws. The message belongs to that object, so it is copied before PQfinish.
    if (PQstatus(FConn) != CONNECTION_OK) {
        const std::string description = PgMessageLine(PQerrorMessage(FConn));
        PQfinish(FConn);
        FConn = nullptr;
        throw EPostgres("Cannot reach " + FWhat, description);
    }
    PQsetNoticeProcessor(FConn, ignoreNotice, nullptr);
}

TPgConnection::~TPgConnection()
{
    PQfinish(FConn);
}

// Gives the state libpq last noted without asking the server, so a connection lost since then may
// still count as good.
bool TPgConnection::Ok() const
{
    return PQstatus(FConn) == CONNECTION_OK;
}

bool TPgConnection::Tls() const
{
    return PQsslInUse(FConn) != 0;
}

// Always throws, and callers rely on that. The server's own message comes first, then the
// connection's, then a fixed text, so the description is not empty.
void TPgConnection::fail(const PGresult* result) const
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string description = primary != nullptr ? primary : PQerrorMessage(FConn);
    description = PgMessageLine(description);
    if (description.empty())
        description = "the statement failed";
    throw EPostgres("Cannot use " + FWhat, description, state != nullptr ? state : "");
}

// Without parameters, one text may hold several statements separated by semicolons, which Run's
// call does not accept.
void TPgConnection::Execute(const std::string& Sql)
{
    const Result result(PQexec(FConn, Sql.c_str()));
    if (result == nullptr)
        fail(nullptr);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get());
}

namespace {

// Holds pointers into the parameters' strings, so those must stay alive and unchanged until the
// library call returns.
struct Arrays {
    explicit Arrays(const std::vector<std::string>& values, const std::vector<bool>& null)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            Values.push_back(null[i] ? nullptr : values[i].data());
            Lengths.push_back(static_cast<int>(values[i].size()));
        }
    }
    std::vector<const char*> Values;
    std::vector<int> Lengths;
};

} // namespace

std::uint64_t TPgConnection::Run(const std::string& Sql, const TPgParams& Params)
{
    const Arrays arrays(Params.FValues, Params.FNull);
    const Result result(PQexecParams(FConn, Sql.c_str(), static_cast<int>(Params.Count()),
                                     Params.FTypes.data(), arrays.Values.data(),
                                     arrays.Lengths.data(), Params.FFormats.data(), 1));
    if (result == nullptr)
        fail(nullptr);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get());
    const char* count = PQcmdTuples(result.get());
    // The count arrives as text: "3" for three inserted rows, and empty for a command that has
    // none, which gives 0.
    return count != nullptr && count[0] != '\0' ? std::stoull(count) : 0;
}

std::optional<std::string> TPgConnection::Value(const std::string& Sql, const TPgParams& Params)
{
    std::optional<std::string> value;
    // Takes the first value in column 0 that is not NULL; later rows are still read but ignored.
    // No such value gives nullopt.
    ForEach(Sql, Params, [&value](const TPgRow& row) {
        if (!value && !row.IsNull(0))
            value = row.Bytes(0);
    });
    return value;
}

void TPgConnection::ForEach(const std::string& Sql, const TPgParams& Params,
                            const std::function<void(const TPgRow& Row)>& Each)
{
    const Arrays arrays(Params.FValues, Params.FNull);
    if (PQsendQueryParams(FConn, Sql.c_str(), static_cast<int>(Params.Count()),
                          Params.FTypes.data(), arrays.Values.data(), arrays.Lengths.data(),
                          Params.FFormats.data(), 1) == 0)
        fail(nullptr);
    // Has to come right after sending and before the first PQgetResult. Rows then arrive one by
    // one instead of the whole result being held in memory.
    PQsetSingleRowMode(FConn);
    // Every result is taken before the connection serves anything else;
    // the first failure is the one told.
    Result failure;
    try {
        // A null result ends the statement. After the last row comes an empty PGRES_TUPLES_OK,
        // which needs no action. An error can still follow rows that Each has already been given.
        while (Result result{PQgetResult(FConn)}) {
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_SINGLE_TUPLE) {
                if (!failure)
                    Each(TPgRow(result.get(), 0));
            } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && !failure) {
                failure = std::move(result);
            }
        }
    } catch (...) {
        // Each has thrown: the server is asked to stop, and what is left is read away, since the
        // connection takes no new statement before that. If the cancel fails, the loop just reads
        // the remaining rows.
        if (PGcancel* cancel = PQgetCancel(FConn)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
        while (Result rest{PQgetResult(FConn)}) {
        }
        throw;
    }
    // A connection can break without leaving a failed result; fail then gets a null pointer and
    // uses the connection's message.
    if (failure || !Ok())
        fail(failure.get());
}
