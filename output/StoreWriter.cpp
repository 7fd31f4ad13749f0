#include "output/StoreWriter.h"

#include "output/StoreQueue.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reason as the start of a longer line: without its closing full stop.
std::string clause(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

struct TStoreWriter::Impl {
    Impl(std::unique_ptr<TReadingStore> store, TStoreWriterOptions options, TLog log)
        : Options(std::move(options))
        , Log(std::move(log))
        , Store(std::move(store))
        , Queue(Options.QueueFile, Options.StoreKey)
    {}

    void run();
    void writeFresh(std::vector<TReading> readings);
    void drain();
    bool writeEntries(const std::vector<TStoreQueue::TEntry>& entries);
    void keepInMemory(std::vector<TReading> readings);
    void storeDown(const std::string& reason);
    void storeUp();
    void queueDown(const std::string& reason);
    void queueUp();
    milliseconds retryDelay(int failures) const;
    // Whether the store may be tried now: it took the last readings, or its
    // wait before the next try is over.
    bool storeDue() const { return !Down || Clock::now() >= NextAttempt; }
    void say(const std::string& line)
    {
        if (Log)
            Log(line);
    }

    const TStoreWriterOptions Options;
    const TLog Log;
    std::unique_ptr<TReadingStore> Store;
    TStoreQueue Queue;
    std::atomic<std::uint64_t> StoredCount{0};
    std::atomic<std::uint64_t> RepeatCount{0};

    // Handed between the callers and the thread.
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TReading> Memory;
    std::uint64_t Lost = 0;
    bool StopRequested = false;
    Clock::time_point StopBy{};
    // Told by the callers and the thread alike.
    bool QueueFailing = false;
    std::set<std::string> QueueProblems;

    // The thread's own.
    bool Down = false;
    std::set<std::string> Problems;
    int Failures = 0;
    Clock::time_point NextAttempt{};
    int QueueFailures = 0;
    Clock::time_point NextQueueAttempt{};

    std::thread Thread;
};

std::chrono::milliseconds TStoreWriter::Impl::retryDelay(int failures) const
{
    long long delay = std::max(Options.RetryFirstMs, 1);
    for (int i = 1; i < failures && delay < Options.RetryLastMs; ++i)
        delay *= 2;
    return milliseconds(std::min<long long>(delay, std::max(Options.RetryLastMs, 1)));
}

void TStoreWriter::Impl::storeDown(const std::string& reason)
{
    Down = true;
    ++Failures;
    NextAttempt = Clock::now() + retryDelay(Failures);
    if (Problems.insert(reason).second)
        say(clause(reason) + ". Readings wait in the store's queue " + Queue.FileName() +
            " and go in when the store takes them again; trying again.");
}

void TStoreWriter::Impl::storeUp()
{
    if (Down)
        say(Store->Name() + " takes readings again; those that waited go in now.");
    Down = false;
    Failures = 0;
    Problems.clear();
}

void TStoreWriter::Impl::queueDown(const std::string& reason)
{
    std::lock_guard lock(Lock);
    QueueFailing = true;
    if (QueueProblems.insert(reason).second)
        say(clause(reason) + ". Readings wait in memory until the store or its queue takes "
                             "them; trying again.");
}

void TStoreWriter::Impl::queueUp()
{
    std::lock_guard lock(Lock);
    if (QueueFailing)
        say("The store's queue " + Queue.FileName() + " takes readings again.");
    QueueFailing = false;
    QueueProblems.clear();
}

void TStoreWriter::Impl::keepInMemory(std::vector<TReading> readings)
{
    // Back at the front, in their order: they came before what waits there.
    std::lock_guard lock(Lock);
    Memory.insert(Memory.begin(), std::make_move_iterator(readings.begin()),
                  std::make_move_iterator(readings.end()));
    while (Memory.size() > std::max<std::size_t>(Options.MemoryLimit, 1)) {
        const TReading& oldest = Memory.front();
        ++Lost;
        say(oldest.Meter + ": the reading of " + isoUtcText(oldest.TimeUtc) + " is lost: neither " +
            Store->Name() + " nor its queue takes readings, and " +
            std::to_string(Memory.size() - 1) + " more wait in memory (" + std::to_string(Lost) +
            " lost so far).");
        Memory.pop_front();
    }
}

// Readings that were in no queue yet: straight into the store while it takes
// them and nothing waits before them, else behind what waits.
void TStoreWriter::Impl::writeFresh(std::vector<TReading> readings)
{
    if (Queue.Size() == 0 && storeDue()) {
        try {
            const std::size_t added = Store->Add(readings);
            StoredCount += added;
            RepeatCount += readings.size() - added;
            storeUp();
            return;
        } catch (const EReadingRefused&) {
            // The queue's drain finds the one it refuses and sets it aside.
        } catch (const Exception& error) {
            storeDown(error.Message());
        }
    }
    if (Clock::now() < NextQueueAttempt) {
        keepInMemory(std::move(readings));
        return;
    }
    try {
        Queue.Push(readings);
        QueueFailures = 0;
        queueUp();
    } catch (const Exception& error) {
        ++QueueFailures;
        NextQueueAttempt = Clock::now() + retryDelay(QueueFailures);
        queueDown(error.Message());
        keepInMemory(std::move(readings));
    }
}

// Writes the entries into the store; false when the store cannot take them
// now. A reading it refuses for good is set aside, and the others go in.
bool TStoreWriter::Impl::writeEntries(const std::vector<TStoreQueue::TEntry>& entries)
{
    std::vector<TReading> readings;
    readings.reserve(entries.size());
    for (const TStoreQueue::TEntry& entry : entries)
        readings.push_back(entry.Reading);
    try {
        const std::size_t added = Store->Add(readings);
        StoredCount += added;
        RepeatCount += readings.size() - added;
        Queue.Remove(entries.back().Id);
        return true;
    } catch (const EReadingRefused&) {
        // Below, one at a time.
    } catch (const Exception& error) {
        storeDown(error.Message());
        return false;
    }
    // One by one, to find the one the store will never take.
    for (const TStoreQueue::TEntry& entry : entries) {
        try {
            const std::size_t added = Store->Add(std::vector<TReading>{entry.Reading});
            StoredCount += added;
            RepeatCount += 1 - added;
            Queue.Remove(entry.Id);
        } catch (const EReadingRefused& refusal) {
            Queue.Refuse(entry, refusal.Message());
            say(entry.Reading.Meter + ": the reading of " + isoUtcText(entry.Reading.TimeUtc) +
                " is set aside in the table \"refused\" of " + Queue.FileName() + ": " +
                clause(refusal.Message()) + ".");
        } catch (const Exception& error) {
            storeDown(error.Message());
            return false;
        }
    }
    return true;
}

void TStoreWriter::Impl::drain()
{
    try {
        const std::vector<TStoreQueue::TEntry> entries = Queue.Next(Options.Batch);
        if (entries.empty())
            return;
        if (writeEntries(entries))
            storeUp();
    } catch (const Exception& error) {
        // The queue itself failed to be read or emptied: what it holds stays
        // there for the next try.
        storeDown(error.Message());
    }
}

void TStoreWriter::Impl::run()
{
    for (;;) {
        std::vector<TReading> fresh;
        {
            std::unique_lock lock(Lock);
            bool takeMemory = false;
            for (;;) {
                const auto now = Clock::now();
                const bool queueEmpty = Queue.Size() == 0;
                if (StopRequested && (now >= StopBy || (Memory.empty() && queueEmpty)))
                    break;
                takeMemory =
                    !Memory.empty() && ((queueEmpty && storeDue()) || now >= NextQueueAttempt);
                if (takeMemory || (!queueEmpty && storeDue()))
                    break;
                auto wake = Clock::time_point::max();
                if (!Memory.empty())
                    wake = std::min(wake, NextQueueAttempt);
                if (!Memory.empty() || !queueEmpty)
                    wake = std::min(wake, NextAttempt);
                if (StopRequested)
                    wake = std::min(wake, StopBy);
                if (wake == Clock::time_point::max())
                    Changed.wait(lock);
                else
                    Changed.wait_until(lock, wake);
            }
            if (StopRequested && (Clock::now() >= StopBy || (Memory.empty() && Queue.Size() == 0)))
                break;
            if (takeMemory) {
                const auto count = static_cast<long>(std::min(Memory.size(), Options.Batch));
                fresh.assign(std::make_move_iterator(Memory.begin()),
                             std::make_move_iterator(Memory.begin() + count));
                Memory.erase(Memory.begin(), Memory.begin() + count);
            }
        }
        if (!fresh.empty())
            writeFresh(std::move(fresh));
        if (Queue.Size() > 0 && storeDue())
            drain();
    }
    // What is still in memory goes into the queue for the next run, if the
    // disk takes it now.
    std::vector<TReading> left;
    {
        std::lock_guard lock(Lock);
        left.assign(std::make_move_iterator(Memory.begin()), std::make_move_iterator(Memory.end()));
        Memory.clear();
    }
    if (left.empty())
        return;
    try {
        Queue.Push(left);
    } catch (const Exception& error) {
        say(std::to_string(left.size()) +
            " readings that waited in memory are lost: " + clause(error.Message()) + ".");
    }
}

TStoreWriter::TStoreWriter(std::unique_ptr<TReadingStore> Store, TStoreWriterOptions Options,
                           TLog Log)
    : FImpl(std::make_unique<Impl>(std::move(Store), std::move(Options), std::move(Log)))
{
    FImpl->NextAttempt = Clock::now();
    FImpl->NextQueueAttempt = Clock::now();
    try {
        FImpl->Thread = std::thread([impl = FImpl.get()] { impl->run(); });
    } catch (const std::system_error& error) {
        throw EReadingStore("Cannot start writing into " + FImpl->Store->Name() + ": " +
                            error.what());
    }
}

TStoreWriter::~TStoreWriter()
{
    Stop(0);
}

void TStoreWriter::Add(const TReading& Reading)
{
    if (Reading.Stage != TReadingStage::Complete) {
        FImpl->say(Reading.Meter + ": only a reading that was taken can be kept in " +
                   FImpl->Store->Name() + ".");
        return;
    }
    {
        std::lock_guard lock(FImpl->Lock);
        if (FImpl->StopRequested)
            return;
        FImpl->Memory.push_back(Reading);
    }
    FImpl->Changed.notify_one();
}

void TStoreWriter::AddDurably(const TReading& Reading)
{
    if (Reading.Stage != TReadingStage::Complete) {
        Add(Reading);
        return;
    }
    {
        std::lock_guard lock(FImpl->Lock);
        if (FImpl->StopRequested)
            return;
    }
    try {
        FImpl->Queue.Push({Reading});
        {
            // Under the lock, so that the thread, between its look at the
            // queue and its wait, cannot miss it.
            std::lock_guard lock(FImpl->Lock);
        }
        FImpl->Changed.notify_one();
        return;
    } catch (const Exception& error) {
        FImpl->queueDown(error.Message());
    }
    Add(Reading);
}

void TStoreWriter::Stop(int WaitMs)
{
    {
        std::lock_guard lock(FImpl->Lock);
        if (!FImpl->StopRequested) {
            FImpl->StopRequested = true;
            FImpl->StopBy = Clock::now() + milliseconds(std::max(WaitMs, 0));
        }
    }
    FImpl->Changed.notify_all();
    if (!FImpl->Thread.joinable())
        return;
    FImpl->Thread.join();
    // Repeats are no trouble and not told one by one; the run's count of
    // them says whether readings came twice (a broker sending a message
    // again, two collectors that both got it, an export loaded again).
    const std::uint64_t repeats = FImpl->RepeatCount;
    if (repeats == 0 && !FImpl->Options.TellCount)
        return;
    std::string line = FImpl->Store->Name();
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    line += " took " + std::to_string(FImpl->StoredCount.load()) + " readings in this run";
    if (repeats == 1)
        line += "; 1 more was there already and is kept once";
    else if (repeats > 1)
        line += "; " + std::to_string(repeats) + " more were there already and are kept once";
    FImpl->say(line + ".");
}

std::size_t TStoreWriter::Waiting() const
{
    std::lock_guard lock(FImpl->Lock);
    return FImpl->Memory.size() + FImpl->Queue.Size();
}

std::uint64_t TStoreWriter::Stored() const
{
    return FImpl->StoredCount;
}

std::uint64_t TStoreWriter::Repeats() const
{
    return FImpl->RepeatCount;
}
