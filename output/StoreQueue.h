#pragma once

#include "output/ReadingStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The readings on their way into a readings store, kept in an SQLite file so
// that neither a store that cannot take them now (busy, full, away, refusing
// the write) nor a restart of the program loses them. Entries leave in the
// order they came in. A reading that the store refuses for good is set aside
// in the file's table "refused", with the store's reason, for a person to
// look at. The file says which store its readings are for, and is held for
// one run alone. Thread-safe.
class TStoreQueue {
public:
    struct TEntry {
        std::int64_t Id = 0; // rises with every entry added
        TReading Reading;
    };

    // Opens the file, creating it when missing. Store names the store the
    // readings are for, as the same store is always named (its absolute
    // path, its address); a file that holds readings for another store is
    // refused, as is a file that holds something else or that another run
    // holds. Throws EReadingStore.
    TStoreQueue(const std::string& FileName, const std::string& Store);
    ~TStoreQueue();

    TStoreQueue(const TStoreQueue&) = delete;
    TStoreQueue& operator=(const TStoreQueue&) = delete;

    // Adds readings, all of them or none. Throws EReadingStore when the file
    // cannot take them (a full disk), naming the queue.
    void Push(const std::vector<TReading>& Readings);
    // Up to Count of the oldest entries, in order.
    std::vector<TEntry> Next(std::size_t Count);
    // The entries up to the one numbered ThroughId have gone into the store.
    void Remove(std::int64_t ThroughId);
    // The store refused the entry for good: it moves to the table "refused".
    void Refuse(const TEntry& Entry, const std::string& Reason);

    std::size_t Size() const;
    const std::string& FileName() const { return FFileName; }

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    const std::string FFileName;
    mutable std::mutex FLock;
};
