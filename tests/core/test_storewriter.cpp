// The store's writer, into each kind of store from one table of cases: a
// store that cannot take readings holds up no one and loses nothing; what
// waits goes in, in order, when it can, also in a later run; a reading the
// store refuses for good stops no other.
#include "output/StoreQueue.h"
#include "output/StoreWriter.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono;

TReading readingAt(int minute, const std::string& meter = "127.0.0.1:10001")
{
    TReading reading;
    reading.Meter = meter;
    SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,00003911");
    SetReadingUnitData(reading, "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C",
                       sys_days(year(2026) / 12 / 17) + hours(21) + minutes(minute));
    return reading;
}

std::vector<int> minutesOf(const std::vector<TReading>& readings)
{
    std::vector<int> found;
    for (const TReading& reading : readings)
        found.push_back(static_cast<int>(
            duration_cast<minutes>(reading.TimeUtc - (sys_days(year(2026) / 12 / 17) + hours(21)))
                .count()));
    return found;
}

// Another program's write transaction on the store: it is busy for every
// other writer until Release. SQLite's writers wait for it up to their busy
// time-out, PostgreSQL's up to their lock time-out.
class StoreBusy {
public:
    explicit StoreBusy(const TestStore& store)
    {
        if (store.kind() == StoreKind::Postgres) {
            Connection = PQconnectdb(store.name().c_str());
            PGresult* result = PQexec(Connection, "BEGIN; LOCK TABLE readings IN EXCLUSIVE MODE");
            EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
            PQclear(result);
            return;
        }
        EXPECT_EQ(sqlite3_open(store.name().c_str(), &Db), SQLITE_OK);
        // The writer may be inside a write of its own just then: wait it out.
        sqlite3_busy_timeout(Db, 30000);
        EXPECT_EQ(sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~StoreBusy() { release(); }
    void release()
    {
        if (Connection != nullptr) {
            PQclear(PQexec(Connection, "COMMIT"));
            PQfinish(Connection);
            Connection = nullptr;
        }
        if (Db == nullptr)
            return;
        sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Db);
        Db = nullptr;
    }

private:
    sqlite3* Db = nullptr;
    PGconn* Connection = nullptr;
};

class Lines {
public:
    TStoreWriter::TLog sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(Lock);
            All.push_back(line);
        };
    }
    std::size_t containing(const std::string& text) const
    {
        std::lock_guard lock(Lock);
        std::size_t count = 0;
        for (const std::string& line : All)
            count += line.find(text) != std::string::npos;
        return count;
    }
    std::string all() const
    {
        std::lock_guard lock(Lock);
        std::string text;
        for (const std::string& line : All)
            text += line + "\n";
        return text;
    }

private:
    mutable std::mutex Lock;
    std::vector<std::string> All;
};

class StoreWriter : public testing::TestWithParam<StoreKind> {
protected:
    StoreWriter() { OpenReadingStore(Store.name()); }

    std::unique_ptr<TStoreWriter> writer()
    {
        TStoreWriterOptions options;
        options.QueueFile = Queue;
        options.StoreKey = StoreIdentity(Store.name());
        options.RetryFirstMs = 50;
        options.RetryLastMs = 200;
        return std::make_unique<TStoreWriter>(OpenReadingStore(Store.name()), options, Log.sink());
    }
    std::vector<TReading> stored() const
    {
        return OpenReadingStore(Store.name(), TStoreAccess::Read)->Readings();
    }
    // What the store says when another program holds it too long.
    std::string busyReason() const
    {
        return GetParam() == StoreKind::Postgres ? "canceling statement due to lock timeout"
                                                 : "database is locked";
    }

    TestStore Store{GetParam()};
    std::string Queue = Store.dir().file("queue.db");
    Lines Log;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreWriter,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// Readings handed on while another program holds the store wait on disk,
// told once, and go in once it lets go, with what came meanwhile.
TEST_P(StoreWriter, ABusyStoreLosesNothing)
{
    StoreBusy busy(Store);
    const auto writing = writer();
    for (int minute = 0; minute < 3; ++minute)
        writing->Add(readingAt(minute));
    ASSERT_TRUE(eventually([&] { return Log.containing(busyReason()) > 0; })) << Log.all();
    for (int minute = 3; minute < 6; ++minute)
        writing->Add(readingAt(minute));
    EXPECT_TRUE(eventually([&] { return writing->Waiting() == 6; }));
    EXPECT_TRUE(stored().empty());

    busy.release();
    EXPECT_TRUE(eventually([&] { return writing->Waiting() == 0; }));
    EXPECT_EQ(minutesOf(stored()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(writing->Stored(), 6u);
    EXPECT_EQ(Log.containing(busyReason()), 1u) << Log.all();
    EXPECT_EQ(Log.containing("the store's queue " + Queue), 1u) << Log.all();
    EXPECT_EQ(Log.containing("takes readings again"), 1u) << Log.all();
}

// A run that ends while the store is busy leaves the readings in the queue;
// the next run puts them in first, and a reading that came twice is kept
// once and counted.
TEST_P(StoreWriter, WhatWaitsGoesInWithTheNextRun)
{
    {
        StoreBusy busy(Store);
        const auto writing = writer();
        for (int minute = 0; minute < 3; ++minute)
            writing->AddDurably(readingAt(minute));
        EXPECT_EQ(writing->Waiting(), 3u);
        writing->Stop(0);
        EXPECT_EQ(writing->Waiting(), 3u);
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(TStoreQueue(Queue, StoreIdentity(Store.name())).Size(), 3u);

    const auto writing = writer();
    writing->Add(readingAt(2));
    writing->Add(readingAt(3));
    EXPECT_TRUE(eventually([&] { return writing->Waiting() == 0; }));
    writing->Stop();
    EXPECT_EQ(minutesOf(stored()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(writing->Stored(), 4u);
    EXPECT_EQ(writing->Repeats(), 1u);
    EXPECT_EQ(Log.containing(" took 4 readings in this run; 1 more was there already and is kept "
                             "once."),
              1u)
        << Log.all();
}

// A reading the store can never take (no store keeps a brightness that is
// not a number) is set aside with the reason, told, and the readings before
// and after it go in, also when the store was busy and they waited.
TEST_P(StoreWriter, AReadingTheStoreRefusesStopsNoOther)
{
    TReading partial = readingAt(1);
    partial.Brightness = std::numeric_limits<double>::quiet_NaN();
    {
        const auto writing = writer();
        writing->Add(readingAt(0));
        writing->Add(partial);
        writing->Add(readingAt(2));
        EXPECT_TRUE(eventually([&] { return writing->Waiting() == 0; }));
        writing->Stop();
    }
    EXPECT_EQ(minutesOf(stored()), (std::vector<int>{0, 2}));
    EXPECT_EQ(Log.containing("127.0.0.1:10001: the reading of 2026-12-17T21:01:00.000Z is set "
                             "aside in the table \"refused\" of " +
                             Queue),
              1u)
        << Log.all();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Queue.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT count(*), min(reason) FROM refused", -1, &select, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(select, 0), 1);
    const std::string reason = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    EXPECT_NE(reason.find(GetParam() == StoreKind::Postgres
                              ? "null value in column \"brightness\""
                              : "NOT NULL constraint failed: readings.brightness"),
              std::string::npos)
        << reason;
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// A queue names its store: readings that wait for one store never go into
// another, and a queue belongs to one run at a time.
TEST(StoreQueue, BelongsToOneStoreAndOneRun)
{
    TempDir dir;
    const std::string file = dir.file("queue.db");
    {
        TStoreQueue queue(file, "/srv/a.db");
        EXPECT_THROW(TStoreQueue(file, "/srv/a.db"), EReadingStore);
        queue.Push({readingAt(0), readingAt(1)});
    }
    try {
        TStoreQueue other(file, "/srv/b.db");
        ADD_FAILURE() << "opened for another store";
    } catch (const EReadingStore& error) {
        EXPECT_NE(
            std::string(error.what()).find("holds 2 readings for /srv/a.db, not for /srv/b.db"),
            std::string::npos)
            << error.what();
    }
    {
        TStoreQueue queue(file, "/srv/a.db");
        const auto entries = queue.Next(10);
        ASSERT_EQ(entries.size(), 2u);
        queue.Remove(entries.back().Id);
        EXPECT_EQ(queue.Size(), 0u);
    }
    // Empty, it may serve another store.
    EXPECT_NO_THROW(TStoreQueue(file, "/srv/b.db"));
}

} // namespace
