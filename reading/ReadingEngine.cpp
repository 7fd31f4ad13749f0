/*
 * Runs readings of many meters side by side and hands their results to one consumer, one at a
 * time. Start marks a meter busy and sends it down one of two paths: a meter with a meter object
 * goes into a queue for the pool threads, any other is posted to the event loop. Both paths meet
 * in ended, which queues the result for the delivery thread, and the meter is freed after Deliver
 * returns. Stop takes the stages down from the sources to the delivery, so that results already
 * queued still get out.
 */
#include "reading/ReadingEngine.h"

#include "reading/SqmleReading.h"

#include <asio.hpp>

#include "platform/Cancel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// One lock guards the busy flags and the two queues: each is held only for a
// moment, never while a meter is read or a result delivered.
struct TReadingEngine::Impl {
    Impl(std::vector<TMeterSetup> meters, TOptions options, TDelivery deliver);

    void startEthernet(std::size_t meter, bool askCalibration);
    void cancelEthernet();
    void runSerialReadings();
    void runDeliveries();
    void ended(std::size_t meter, TReading& reading, std::exception_ptr error,
               std::chrono::system_clock::time_point arrived = {});

    const std::vector<TMeterSetup> Meters;
    const TOptions Options;
    const TDelivery Deliver;
    // A meter object for each meter the pool reads (the serial ones, or every
    // one with MakeEveryMeter), used by one reading at a time; null for the
    // Ethernet meters read on the loop.
    std::vector<std::unique_ptr<TDmSQMBase>> SerialMeters;
    // What ends each Ethernet reading under way; only on the loop's thread.
    std::vector<TSqmleReadingCancel> EthernetCancels;
    std::atomic<bool> Cancelled{false};

    mutable std::mutex Lock;
    // Shared by the pool threads, the delivery thread and WaitIdle, which wait for different
    // things. It therefore needs notify_all: notify_one could wake a thread whose condition does
    // not hold and leave the right one asleep.
    std::condition_variable Changed;
    std::vector<bool> BusyFlags;
    std::size_t BusyCount = 0;
    // Refuses new readings. SerialStopping and DeliveryStopping are separate because those threads
    // must end later, one stage after the other.
    bool Stopping = false;

    struct TSerialJob {
        std::size_t Meter;
        bool AskCalibration;
    };
    std::deque<TSerialJob> SerialJobs;
    bool SerialStopping = false;
    std::deque<TReadingResult> Results;
    bool DeliveryStopping = false;

    // Declared before the threads, so that it outlives them.
    asio::io_context Io;
    // Optional so that Stop can let go of it; while it is held, Io.run() does not return for want
    // of work.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Loop;
    std::vector<std::thread> SerialThreads;
    std::thread Delivery;
};

// The sizes are taken from the member Meters, which is declared first and so already filled; the
// parameter meters has been moved from by then.
TReadingEngine::Impl::Impl(std::vector<TMeterSetup> meters, TOptions options, TDelivery deliver)
    : Meters(std::move(meters))
    , Options(std::move(options))
    , Deliver(std::move(deliver))
    , EthernetCancels(Meters.size())
    , BusyFlags(Meters.size(), false)
{
    std::size_t serialMeters = 0;
    for (const TMeterSetup& setup : Meters) {
        if (Options.MakeEveryMeter) {
            SerialMeters.push_back(Options.MakeEveryMeter(setup));
            ++serialMeters;
        } else if (setup.Address.Kind == TMeterAddress::TKind::Serial) {
            SerialMeters.push_back(Options.MakeSerialMeter
                                       ? Options.MakeSerialMeter(setup)
                                       : MakeMeter(setup.Address, setup.TimeoutMs, setup.BaudRate));
            ++serialMeters;
        } else {
            SerialMeters.push_back(nullptr);
        }
    }
    // With 40 serial meters and SerialThreads 0 this gives min(40, 40, 16) = 16 threads; with
    // SerialThreads 4 and 2 serial meters it gives 2; without serial meters, none.
    std::size_t threads = Options.SerialThreads == 0 ? serialMeters : Options.SerialThreads;
    threads = std::min({threads, serialMeters, MaxSerialThreads});

    // The threads start last, when SerialMeters is complete: it never changes afterwards, so it is
    // read without the lock. A factory that throws above does so before there is a thread to join.
    Work.emplace(Io.get_executor());
    Loop = std::thread([this] { Io.run(); });
    for (std::size_t i = 0; i < threads; ++i)
        SerialThreads.emplace_back([this] { runSerialReadings(); });
    Delivery = std::thread([this] { runDeliveries(); });
}

void TReadingEngine::Impl::startEthernet(std::size_t meter, bool askCalibration)
{
    // Catches a start that the loop runs after Cancel was called; one that ran earlier has its
    // slot filled and is ended by cancelEthernet.
    if (Cancelled) {
        TReading reading;
        ended(meter, reading, std::make_exception_ptr(ECancelled()));
        return;
    }
    const TMeterSetup& setup = Meters[meter];
    // A reading can end inside this call, for instance on a port out of range. The slot then keeps
    // a canceller, which does nothing when called, as it holds its session only weakly.
    EthernetCancels[meter] = StartSqmleReading(
        Io, setup.Address.Host, setup.Address.TcpPort, setup.TimeoutMs, askCalibration,
        [this, meter](TReading& reading, std::exception_ptr error,
                      std::chrono::system_clock::time_point arrived) {
            EthernetCancels[meter] = nullptr;
            ended(meter, reading, std::move(error), arrived);
        });
}

void TReadingEngine::Impl::cancelEthernet()
{
    // Each cancel ends its reading at once, which empties its slot.
    for (TSqmleReadingCancel& cancel : EthernetCancels)
        if (cancel) {
            // Moved out first, because the call comes back through the reading's end, which
            // assigns to this very slot and would destroy the function while it runs.
            const TSqmleReadingCancel held = std::move(cancel);
            cancel = nullptr;
            held();
        }
}

void TReadingEngine::Impl::runSerialReadings()
{
    for (;;) {
        TSerialJob job{};
        {
            std::unique_lock lock(Lock);
            Changed.wait(lock, [this] { return SerialStopping || !SerialJobs.empty(); });
            // An empty queue here means the pool is stopping; otherwise the wait would not have
            // ended.
            if (SerialJobs.empty())
                return;
            job = SerialJobs.front();
            SerialJobs.pop_front();
        }
        const std::size_t meter = job.Meter;
        TReading reading;
        std::exception_ptr error;
        try {
            TakeReading(*SerialMeters[meter], reading, job.AskCalibration);
        } catch (...) {
            error = std::current_exception();
        }
        // The meter is still busy here, so no other pool thread can be using its object.
        ended(meter, reading, std::move(error), SerialMeters[meter]->GetTimestampUtc());
    }
}

void TReadingEngine::Impl::ended(std::size_t meter, TReading& reading, std::exception_ptr error,
                                 std::chrono::system_clock::time_point arrived)
{
    // Set here for both paths, so that a reading that failed before its first reply names its
    // meter too.
    reading.Meter = Meters[meter].Address.Text;
    {
        std::lock_guard lock(Lock);
        Results.push_back({meter, std::move(reading), std::move(error), arrived});
    }
    Changed.notify_all();
}

void TReadingEngine::Impl::runDeliveries()
{
    for (;;) {
        std::optional<TReadingResult> result;
        {
            std::unique_lock lock(Lock);
            Changed.wait(lock, [this] { return DeliveryStopping || !Results.empty(); });
            // Checked instead of the stop flag, so that the results still queued are delivered
            // before the thread ends.
            if (Results.empty())
                return;
            result.emplace(std::move(Results.front()));
            Results.pop_front();
        }
        try {
            Deliver(*result);
        } catch (...) {
            // The consumer's own failure is its to report; the engine goes on.
        }
        {
            std::lock_guard lock(Lock);
            // BusyCount is the number of set flags, so the two change together under the lock.
            if (BusyFlags[result->Meter]) {
                BusyFlags[result->Meter] = false;
                --BusyCount;
            }
        }
        Changed.notify_all();
        // Called without the lock and after the flag is cleared, so Idle can start the same meter
        // again; a Start from Deliver would still find it busy.
        if (Options.Idle)
            Options.Idle(result->Meter);
    }
}

TReadingEngine::TReadingEngine(std::vector<TMeterSetup> Meters, TOptions Options, TDelivery Deliver)
    : FImpl(std::make_unique<Impl>(std::move(Meters), std::move(Options), std::move(Deliver)))
{}

TReadingEngine::~TReadingEngine()
{
    Stop();
}

std::size_t TReadingEngine::Count() const
{
    return FImpl->Meters.size();
}

const TMeterSetup& TReadingEngine::Setup(std::size_t Meter) const
{
    return FImpl->Meters.at(Meter);
}

bool TReadingEngine::Start(std::size_t Meter, bool AskCalibration)
{
    Impl& d = *FImpl;
    if (Meter >= d.Meters.size())
        throw std::out_of_range("no meter " + std::to_string(Meter) + " in the engine");
    {
        std::lock_guard lock(d.Lock);
        // Tested and set under one lock, so of two callers at the same moment only one starts the
        // meter.
        if (d.Stopping || d.BusyFlags[Meter])
            return false;
        d.BusyFlags[Meter] = true;
        ++d.BusyCount;
        if (d.SerialMeters[Meter])
            d.SerialJobs.push_back({Meter, AskCalibration});
    }
    // The Ethernet start is posted, not called, because the cancel slots belong to the loop's
    // thread.
    if (d.SerialMeters[Meter])
        d.Changed.notify_all();
    else
        asio::post(d.Io, [&d, Meter, AskCalibration] { d.startEthernet(Meter, AskCalibration); });
    return true;
}

bool TReadingEngine::Busy(std::size_t Meter) const
{
    std::lock_guard lock(FImpl->Lock);
    return FImpl->BusyFlags.at(Meter);
}

std::size_t TReadingEngine::Waiting() const
{
    std::lock_guard lock(FImpl->Lock);
    // A result being delivered has already left the queue and is not counted.
    return FImpl->Results.size();
}

void TReadingEngine::WaitIdle()
{
    std::unique_lock lock(FImpl->Lock);
    // Called from Deliver this would not return, as that meter's own count drops after Deliver
    // does.
    FImpl->Changed.wait(lock, [this] { return FImpl->BusyCount == 0; });
}

void TReadingEngine::Cancel()
{
    Impl& d = *FImpl;
    // The flag is set before cancelEthernet is posted, so a start falls either before that call,
    // with its slot filled, or sees the flag.
    if (d.Cancelled.exchange(true))
        return;
    // A serial meter stays cancelled, so a reading that begins later ends at
    // once too.
    for (const auto& meter : d.SerialMeters)
        if (meter)
            meter->Cancel();
    asio::post(d.Io, [&d] { d.cancelEthernet(); });
}

void TReadingEngine::Stop()
{
    Impl& d = *FImpl;
    {
        std::lock_guard lock(d.Lock);
        if (d.Stopping)
            return;
        d.Stopping = true;
    }
    // The loop ends with its readings where they are; they go with it.
    d.Work.reset();
    // Makes run() return without waiting for pending operations. After the join no other thread
    // touches the cancel slots, so they can be cleared from here.
    d.Io.stop();
    d.Loop.join();
    d.EthernetCancels.clear();
    for (const auto& meter : d.SerialMeters)
        if (meter)
            meter->Cancel();
    {
        std::lock_guard lock(d.Lock);
        d.SerialStopping = true;
        // Jobs not yet begun are dropped without a result; only the readings under way still end
        // and are queued.
        d.SerialJobs.clear();
    }
    d.Changed.notify_all();
    for (std::thread& thread : d.SerialThreads)
        thread.join();
    {
        std::lock_guard lock(d.Lock);
        // Set after the pool has been joined, when no more results can come, so the delivery
        // thread drains a queue that no longer grows.
        d.DeliveryStopping = true;
    }
    d.Changed.notify_all();
    d.Delivery.join();
    {
        std::lock_guard lock(d.Lock);
        // Abandoned Ethernet readings and dropped jobs never reach the delivery that frees their
        // meters; without this, WaitIdle would wait for them forever.
        std::fill(d.BusyFlags.begin(), d.BusyFlags.end(), false);
        d.BusyCount = 0;
    }
    d.Changed.notify_all();
}
