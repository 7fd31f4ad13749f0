#pragma once

#include "output/ReadingStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TStoreWriterOptions {
    // The queue on disk where readings wait while the store cannot take
    // them (output/StoreQueue.h), and the name the store always goes by
    // there (its absolute path, its address).
    std::string QueueFile;
    std::string StoreKey;
    // Readings kept in memory at most while neither the store nor the queue
    // takes them (a full disk under both); beyond it the oldest is lost,
    // and each one lost is told.
    std::size_t MemoryLimit = 100000;
    // Readings written in one transaction at most.
    std::size_t Batch = 500;
    // The waits before trying the store again, doubling from the first to
    // the last.
    int RetryFirstMs = 1000;
    int RetryLastMs = 30000;
    // Whether the stop always tells how many readings went in; else only
    // when some of the run's readings were in the store already.
    bool TellCount = false;
};

// Writes readings into a readings store on a thread of its own, so that the
// one who hands them on never waits for the store: a store that is busy,
// full, away or refusing writes holds up no reading and no other output.
// What the store cannot take now waits in the queue on disk, in order, and
// goes in as soon as the store takes readings again, also after a restart of
// the program; while the queue's own disk refuses them too, readings wait in
// memory. A reading the store refuses for good is set aside in the queue's
// table "refused" and told, so one bad reading never stops the others.
//
// What goes wrong is told through Log, one line at a time and once for each
// kind of trouble, not once a reading: the store that cannot take readings
// (and why), its return, the queue that cannot be written, a reading set
// aside or lost. A reading the store held already is no trouble: it changes
// nothing, and the count of them is told when the writer stops.
class TStoreWriter {
public:
    using TLog = std::function<void(const std::string& Line)>;

    // Opens the queue and starts the thread, which first writes what the
    // queue holds from an earlier run. Throws EReadingStore for a queue that
    // cannot be used.
    TStoreWriter(std::unique_ptr<TReadingStore> Store, TStoreWriterOptions Options, TLog Log);
    // Stops as Stop(0) does.
    ~TStoreWriter();

    TStoreWriter(const TStoreWriter&) = delete;
    TStoreWriter& operator=(const TStoreWriter&) = delete;

    // Hands a taken reading on and returns at once. Thread-safe.
    void Add(const TReading& Reading);
    // The same, for a reading whose source will not send it again (a
    // message already acknowledged): it is in the queue on disk when this
    // returns, or in memory when the disk refuses it. Thread-safe.
    void AddDurably(const TReading& Reading);

    // Writes what waits into the store for up to WaitMs, then ends the
    // thread; what is left stays in the queue for the next run. Says how
    // many readings went in and how many were in the store already, once,
    // when some were (or always, with TellCount). Not from Log. Harmless
    // twice.
    void Stop(int WaitMs = 5000);

    // Readings that wait, in memory and in the queue.
    std::size_t Waiting() const;
    // Readings that went into the store, and those it held already.
    std::uint64_t Stored() const;
    std::uint64_t Repeats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
