#include "tests/support/TestStores.h"

#include "output/PostgresStore.h"
#include "tests/support/PostgresServer.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace {

std::string postgresQuery(const std::string& uri, const std::string& sql)
{
    const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(uri.c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect: " +
                                 std::string(PQerrorMessage(connection.get())));
    PGresult* result = PQexec(connection.get(), sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string text;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQgetisnull(result, 0, 0) == 0)
        text = PQgetvalue(result, 0, 0);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error("the query failed: " + error);
    return text;
}

} // namespace

std::string storeKindName(StoreKind kind)
{
    return kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL";
}

TestStore::TestStore(StoreKind kind)
    : Kind(kind)
{
    Name = Kind == StoreKind::Sqlite
               ? Dir.file("readings.db")
               : TestPostgres::shared().uri(TestPostgres::shared().newDatabase());
}

std::string TestStore::another()
{
    ++Others;
    if (Kind == StoreKind::Sqlite)
        return Dir.file("other-" + std::to_string(Others) + ".db");
    return TestPostgres::shared().uri(TestPostgres::shared().newDatabase());
}

std::string TestStore::queryOf(const std::string& store, const std::string& sql)
{
    if (IsPostgresStore(store))
        return postgresQuery(store, sql);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + store);
    }
    sqlite3_busy_timeout(db, 30000);
    std::string text;
    std::string error;
    const char* rest = sql.c_str();
    while (rest != nullptr && *rest != '\0') {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            break;
        }
        if (statement == nullptr)
            continue;
        text.clear();
        int step = sqlite3_step(statement);
        if (step == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        while (step == SQLITE_ROW)
            step = sqlite3_step(statement);
        if (step != SQLITE_DONE)
            error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        if (!error.empty())
            break;
    }
    sqlite3_close(db);
    if (!error.empty())
        throw std::runtime_error("the query failed: " + error);
    return text;
}
