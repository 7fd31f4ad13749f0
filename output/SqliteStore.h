#pragma once

#include "output/ReadingStore.h"

#include <memory>
#include <string>

class TSqliteStatement;

// Readings kept in an SQLite database file, for a station or a whole
// network's collector. One row a reading, in the table "readings": the
// meter's address text, the UTC time (milliseconds since 1970), the local
// time's offset from UTC, and every field of the reading value, with a
// unique index on serial number and time (and address, for a meter without a
// serial number) and an index on meter and time; and the nights' summaries
// in the table "nights", one row a meter and night with the summary's JSON
// object as text. A store of an earlier layout is upgraded in place when it
// is opened to write, keeping its readings: one of the first layout, without
// "nights", gets it; one of the second, which kept a reading once by its
// address, keeps the first stored of the readings of one serial number and
// moment. Opened to read, it is read as it is (without nights, for the
// first layout). The database runs in WAL mode, so an export can read while
// a logger writes, and each Add is a transaction of its own: a crash of the
// program loses no reading that was added.
//
// Opened to read, it touches nothing: a store whose file and folder its user
// may only read is read where it lies, and no -wal or -shm file is left
// beside it that was not there before.
class TSqliteStore : public TReadingStore {
public:
    // Opens the store, creating the file and its table when they are missing
    // and Access allows. A file that holds something else is refused. Throws
    // EReadingStore.
    explicit TSqliteStore(const std::string& FileName, TStoreAccess Access = TStoreAccess::Write);
    ~TSqliteStore() override;

    using TReadingStore::Add;
    std::size_t Add(const std::vector<TReading>& Readings) override;
    void ForEach(const TStoreQuery& Query,
                 const std::function<void(const TReading& Reading)>& Each) const override;
    std::vector<std::string> Meters() const override;
    void AddNight(const TNightSummary& Summary) override;
    std::vector<TNightSummary> Nights(const TStoreQuery& Query = {}) const override;
    const std::string& Name() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// A reading as the columns of an SQLite row, for the store and for the queue
// of readings on their way to a store, which keeps them the same way.
namespace sqlitereading {
// The column definitions, for CREATE TABLE, and the names, in that order.
extern const char* const ColumnDefinitions;
extern const char* const Columns;
inline constexpr int ColumnCount = 16;
// "?, ?, ..." for the columns.
extern const char* const Parameters;
// Binds the reading to the parameters First to First + ColumnCount - 1.
void Bind(TSqliteStatement& Statement, int First, const TReading& Reading);
// The reading of the columns First to First + ColumnCount - 1 of a row.
TReading FromRow(const TSqliteStatement& Row, int First);
} // namespace sqlitereading
