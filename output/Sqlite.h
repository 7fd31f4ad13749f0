#pragma once

#include "platform/Exception.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure of an SQLite database. The message is the sentence of the caller
// followed by SQLite's own description; Code is SQLite's primary result code
// (SQLITE_BUSY, SQLITE_FULL, ...), 0 when SQLite gave none.
class ESqlite : public Exception {
public:
    ESqlite(const std::string& sentence, const std::string& description, int code = 0)
        : Exception(sentence + ": " + description)
        , Code(code)
    {}

    const int Code;
};

// An open SQLite database file, closed with the object. Not for use from two
// threads at once. Waits up to BusyMs for another process's write to end
// before a statement fails as busy.
class TSqliteDatabase {
public:
    static constexpr int BusyMs = 5000;

    enum class TMode {
        Create,    // read and write, the file made when missing
        ReadWrite, // read and write an existing file
        ReadOnly,  // read an existing file, with the locks that let writers go on
        // Read an existing file that nothing writes while it is open: no
        // lock, no -wal or -shm file is looked at or made.
        Immutable,
    };

    // Opens the file. Throws ESqlite with the sentence
    // "Cannot open <What> <FileName>".
    TSqliteDatabase(const std::string& FileName, const std::string& What,
                    TMode Mode = TMode::Create);
    ~TSqliteDatabase();

    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Runs statements that return no rows. Throws ESqlite.
    void Execute(const std::string& Sql);
    // Ends the transaction that is open, undoing it; nothing when SQLite
    // has ended it already (as it does after a full disk), so that the
    // error which ended it is the one told. Never throws.
    void Rollback() noexcept;
    // The first column of the first row of a statement, as text; empty when
    // no row comes.
    std::string Text(const std::string& Sql);

    // Makes the file a database of the program's own, marked with the
    // application id and the layout version, creating its layout (the
    // statements of Layout) when the file is empty. A file of an earlier
    // layout is upgraded in place, keeping what it holds: Upgrades are the
    // statements that take a file from each earlier version to the next, the
    // last one to LayoutVersion. Refuses, changing nothing, a file that holds
    // other data or a layout version it cannot upgrade: throws ESqlite
    // "Cannot use <FileName> as <What>" and the reason.
    void Adopt(std::int64_t ApplicationId, std::int64_t LayoutVersion, const std::string& Layout,
               const std::vector<std::string>& Upgrades = {});
    // Checks only, as Adopt does, for a database opened to read.
    void Check(std::int64_t ApplicationId, std::int64_t LayoutVersion);
    // The same, taking any layout version from OldestVersion to
    // LayoutVersion, and telling which one the file has.
    std::int64_t Check(std::int64_t ApplicationId, std::int64_t OldestVersion,
                       std::int64_t LayoutVersion);

    // Rows changed by the last statement that changed any.
    int Changes() const;

    // "<What> <FileName>", for messages.
    const std::string& Name() const { return FName; }
    // Throws ESqlite with the sentence and the database's last error.
    [[noreturn]] void Fail(const std::string& Sentence) const;
    [[noreturn]] void Fail(const std::string& Sentence, int Result) const;
    sqlite3* Handle() const { return FDb; }

private:
    sqlite3* FDb = nullptr;
    std::string FFileName;
    std::string FWhat;
    std::string FName;
};

// A prepared statement of a database. Parameters count from 1, columns
// from 0.
class TSqliteStatement {
public:
    TSqliteStatement(TSqliteDatabase& Database, const std::string& Sql);
    ~TSqliteStatement();

    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    void Bind(int Index, std::int64_t Value);
    void Bind(int Index, double Value);
    void Bind(int Index, std::string_view Value); // the bytes as they are
    void BindNull(int Index);
    template <class T>
    void Bind(int Index, const std::optional<T>& Value)
    {
        if (Value)
            Bind(Index, *Value);
        else
            BindNull(Index);
    }

    // Steps once: true while a row is there. Throws ESqlite.
    bool Step();
    // Runs a statement that returns no rows, then makes it ready to run again.
    void Run();
    // Makes it ready to run again, its parameters cleared.
    void Reset();

    bool IsNull(int Column) const;
    std::int64_t Int(int Column) const;
    double Real(int Column) const;
    std::string Text(int Column) const;

private:
    TSqliteDatabase& FDatabase;
    sqlite3_stmt* FStatement = nullptr;
};

// One transaction: BEGIN IMMEDIATE (the write lock at once, so that a busy
// store shows at the start, not halfway), COMMIT by Commit, and a rollback
// that hides no error when it is left without one.
class TSqliteTransaction {
public:
    explicit TSqliteTransaction(TSqliteDatabase& Database);
    ~TSqliteTransaction();

    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

    void Commit();

private:
    TSqliteDatabase& FDatabase;
    bool FOpen = true;
};
