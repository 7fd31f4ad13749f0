#include "output/StoreQueue.h"

#include "output/Sqlite.h"
#include "output/SqliteStore.h"
#include "platform/LockedFile.h"

namespace {

// "LUMS": a store queue of this program's, in its first layout.
constexpr std::int64_t StoreQueueApplicationId = 0x4C554D53;
constexpr std::int64_t StoreQueueLayoutVersion = 1;

// The store's columns without their constraints: the queue takes any
// reading, also one that the store will refuse.
std::string anyValue(std::string columns)
{
    const std::string notNull = " NOT NULL";
    for (std::size_t at = columns.find(notNull); at != std::string::npos;
         at = columns.find(notNull, at))
        columns.erase(at, notNull.size());
    return columns;
}

const std::string StoreQueueLayout = std::string(R"sql(
CREATE TABLE queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
)sql") + anyValue(sqlitereading::ColumnDefinitions) +
                                     R"sql(
);
CREATE TABLE refused (
    id INTEGER PRIMARY KEY,
    reason TEXT NOT NULL,
)sql" + anyValue(sqlitereading::ColumnDefinitions) +
                                     R"sql(
);
CREATE TABLE about (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

} // namespace

struct TStoreQueue::Impl {
    Impl(const std::string& fileName, const std::string& store)
        : Lock(fileName, "the store's queue",
               "each run that keeps readings in a store needs a queue of its own (--db-queue).")
        , Database(fileName, "the store's queue")
    {
        Database.Adopt(StoreQueueApplicationId, StoreQueueLayoutVersion, StoreQueueLayout);
        Database.Execute("PRAGMA journal_mode = WAL");
        Database.Execute("PRAGMA synchronous = NORMAL");
        Size = static_cast<std::size_t>(std::stoll(Database.Text("SELECT count(*) FROM queue")));
        const std::string before = Database.Text("SELECT value FROM about WHERE key = 'store'");
        if (before != store) {
            if (Size > 0)
                throw EReadingStore("The store's queue " + fileName + " holds " +
                                    std::to_string(Size) + " readings for " + before +
                                    ", not for " + store +
                                    ": give another file with --db-queue, or store them there "
                                    "first with a run that names that store.");
            TSqliteStatement save(Database,
                                  "INSERT OR REPLACE INTO about (key, value) VALUES ('store', ?)");
            save.Bind(1, store);
            save.Run();
        }
        Insert = std::make_unique<TSqliteStatement>(
            Database, std::string("INSERT INTO queue (") + sqlitereading::Columns + ") VALUES (" +
                          sqlitereading::Parameters + ")");
        Select = std::make_unique<TSqliteStatement>(
            Database, std::string("SELECT id, ") + sqlitereading::Columns +
                          " FROM queue ORDER BY id LIMIT ?");
        Delete = std::make_unique<TSqliteStatement>(Database, "DELETE FROM queue WHERE id <= ?");
    }

    // First, so that it goes last: closing its descriptor would drop the
    // database's own locks on the file while the database is open.
    TLockedFile Lock;
    TSqliteDatabase Database;
    std::unique_ptr<TSqliteStatement> Insert, Select, Delete;
    std::size_t Size = 0;
};

TStoreQueue::TStoreQueue(const std::string& FileName, const std::string& Store)
    : FFileName(FileName)
{
    try {
        FImpl = std::make_unique<Impl>(FileName, Store);
    } catch (const EReadingStore&) {
        throw;
    } catch (const Exception& error) {
        throw EReadingStore(error.Message());
    }
}

TStoreQueue::~TStoreQueue() = default;

void TStoreQueue::Push(const std::vector<TReading>& Readings)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    try {
        TSqliteTransaction transaction(d.Database);
        for (const TReading& reading : Readings) {
            sqlitereading::Bind(*d.Insert, 1, reading);
            d.Insert->Run();
        }
        transaction.Commit();
    } catch (const ESqlite& error) {
        d.Insert->Reset();
        throw EReadingStore(error.Message());
    }
    d.Size += Readings.size();
}

std::vector<TStoreQueue::TEntry> TStoreQueue::Next(std::size_t Count)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    std::vector<TEntry> entries;
    try {
        d.Select->Bind(1, static_cast<std::int64_t>(Count));
        while (d.Select->Step())
            entries.push_back({d.Select->Int(0), sqlitereading::FromRow(*d.Select, 1)});
        d.Select->Reset();
    } catch (const ESqlite& error) {
        d.Select->Reset();
        throw EReadingStore(error.Message());
    }
    return entries;
}

void TStoreQueue::Remove(std::int64_t ThroughId)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    try {
        d.Delete->Bind(1, ThroughId);
        d.Delete->Run();
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
    const auto removed = static_cast<std::size_t>(d.Database.Changes());
    d.Size -= std::min(removed, d.Size);
}

void TStoreQueue::Refuse(const TEntry& Entry, const std::string& Reason)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    try {
        TSqliteTransaction transaction(d.Database);
        TSqliteStatement keep(d.Database, std::string("INSERT INTO refused (reason, ") +
                                              sqlitereading::Columns + ") VALUES (?, " +
                                              sqlitereading::Parameters + ")");
        keep.Bind(1, Reason);
        sqlitereading::Bind(keep, 2, Entry.Reading);
        keep.Run();
        TSqliteStatement remove(d.Database, "DELETE FROM queue WHERE id = ?");
        remove.Bind(1, Entry.Id);
        remove.Run();
        transaction.Commit();
    } catch (const ESqlite& error) {
        throw EReadingStore(error.Message());
    }
    if (d.Size > 0)
        --d.Size;
}

std::size_t TStoreQueue::Size() const
{
    std::lock_guard lock(FLock);
    return FImpl->Size;
}
