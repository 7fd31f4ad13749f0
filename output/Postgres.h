#pragma once

#include "platform/Exception.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// A failure of a PostgreSQL database: the caller's sentence, then the
// server's or libpq's own description on one line. State is the SQLSTATE
// the server gave ("23502"), empty when none came (the server out of reach,
// the connection lost).
class EPostgres : public Exception {
public:
    EPostgres(const std::string& Sentence, const std::string& Description,
              std::string SqlState = {})
        : Exception(Sentence + ": " + Description)
        , State(std::move(SqlState))
    {}

    const std::string State;
};

// The type numbers of the PostgreSQL types the program passes (pg_type).
namespace pgtype {
inline constexpr unsigned Bytea = 17;
inline constexpr unsigned Int8 = 20;
inline constexpr unsigned Int4 = 23;
inline constexpr unsigned Text = 25;
inline constexpr unsigned Float8 = 701;
inline constexpr unsigned Date = 1082;
inline constexpr unsigned Timestamptz = 1184;
inline constexpr unsigned Jsonb = 3802;
} // namespace pgtype

// The parameters of one statement ($1, $2, ...). Values go in PostgreSQL's
// binary form, so that a text goes in byte for byte (a zero byte
// included, which the server then refuses rather than cutting the text
// short) and a number or moment without a round trip through text.
class TPgParams {
public:
    void Text(std::string_view Value) { add(pgtype::Text, std::string(Value)); }
    void Bytes(std::string_view Value) { add(pgtype::Bytea, std::string(Value)); }
    void Int4(std::int32_t Value);
    void Int8(std::int64_t Value);
    void Float8(double Value);
    void Moment(std::chrono::sys_time<std::chrono::milliseconds> Value);
    void Null(unsigned Type);
    // A value in PostgreSQL's text form of the type ("2026-12-17" for a
    // date, a JSON text for jsonb); it holds no zero byte.
    void AsText(unsigned Type, std::string Value);

    std::size_t Count() const { return FTypes.size(); }

private:
    friend class TPgConnection;
    void add(unsigned type, std::string value, int format = 1);

    std::vector<unsigned> FTypes;
    std::vector<std::string> FValues;
    std::vector<bool> FNull;
    std::vector<int> FFormats;
};

// One row of a result, its columns in binary form. Columns count from 0.
class TPgRow {
public:
    TPgRow(const pg_result* Result, int Row)
        : FResult(Result)
        , FRow(Row)
    {}

    bool IsNull(int Column) const;
    std::string Bytes(int Column) const; // text and bytea: the bytes
    std::int32_t Int4(int Column) const;
    std::int64_t Int8(int Column) const;
    double Float8(int Column) const;
    std::chrono::sys_time<std::chrono::milliseconds> Moment(int Column) const;

private:
    std::string_view raw(int column) const;

    const pg_result* FResult;
    int FRow;
};

// An open connection to a PostgreSQL server, through libpq, closed with the
// object. Not for use from two threads at once.
class TPgConnection {
public:
    // Connects with libpq's keywords and values (nothing past them: the
    // two lists are as long); a "dbname" whose value is a connection URI
    // brings the URI's settings, those after it override them, and libpq's
    // environment variables and password file fill in what none gives.
    // Notices are not printed. Throws EPostgres with the sentence "Cannot
    // reach <What>".
    TPgConnection(const std::vector<std::pair<std::string, std::string>>& Settings,
                  std::string What);
    ~TPgConnection();

    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // Whether the connection still stands: false once the server has gone
    // away under it.
    bool Ok() const;
    // Whether it runs over TLS.
    bool Tls() const;

    // Runs statements without parameters and without rows to give. Throws
    // EPostgres.
    void Execute(const std::string& Sql);
    // Runs one statement: the number of rows it changed (its command tag's
    // count). Throws EPostgres.
    std::uint64_t Run(const std::string& Sql, const TPgParams& Params = {});
    // Runs one query and hands its rows to Each as they come from the
    // server, one at a time, so that no result is held whole. When Each
    // throws, the query is cancelled and the error goes on. Throws EPostgres.
    void ForEach(const std::string& Sql, const TPgParams& Params,
                 const std::function<void(const TPgRow& Row)>& Each);
    // The first column of the first row as bytes; nothing without a row or
    // with NULL there.
    std::optional<std::string> Value(const std::string& Sql, const TPgParams& Params = {});

    // "<What>", for messages.
    const std::string& Name() const { return FWhat; }

private:
    [[noreturn]] void fail(const pg_result* result) const;

    pg_conn* FConn = nullptr;
    std::string FWhat;
};

// libpq's message as one line: its line breaks and indents as single
// spaces, without the trailing line end.
std::string PgMessageLine(std::string_view Message);
