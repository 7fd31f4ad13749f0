#pragma once

#include "tests/support/TempDir.h"

#include <ostream>
#include <string>

// The kinds of readings store, for the tests that run against each from one
// table of cases.
enum class StoreKind { Sqlite, Postgres };

// "SQLite", "PostgreSQL": for the names of the tests of each, and their
// messages.
std::string storeKindName(StoreKind kind);
inline void PrintTo(StoreKind kind, std::ostream* out)
{
    *out << storeKindName(kind);
}

// A fresh place for a readings store of one kind: a file in a folder of its
// own, or a new database on the test program's PostgreSQL server
// (TestPostgres::shared()).
class TestStore {
public:
    explicit TestStore(StoreKind kind);

    StoreKind kind() const { return Kind; }
    // What --db takes: the file's path or the database's URI.
    const std::string& name() const { return Name; }
    // Another store of the same kind, empty, beside this one.
    std::string another();

    // Runs statements on the store as another program would, through SQLite
    // or libpq itself: the first column of the last statement's first row as
    // text, empty when no row or NULL comes. Throws std::runtime_error when
    // they fail.
    std::string query(const std::string& sql) const { return queryOf(Name, sql); }
    // The same on any store, by what --db takes; an SQLite file is made
    // when missing.
    static std::string queryOf(const std::string& store, const std::string& sql);

    // The folder of the SQLite file, also for other files of a test.
    const TempDir& dir() const { return Dir; }

private:
    StoreKind Kind;
    TempDir Dir;
    std::string Name;
    int Others = 0;
};
