// A logger's meters read through one engine: one reading of a meter at a
// time, each reported, meters that do not wait for each other, and a cancel
// that ends what waits. Also run under ThreadSanitizer.
#include "reading/MeterReader.h"

#include "meters/Dm_SQMBase.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/support/ScaledClock.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A meter whose reading waits until the test lets it go, and then gives a
// reply or a failure.
class TGatedMeter : public TDmSQMBase {
public:
    void Connect() override {}
    void Disconnect() override {}
    void ReadUnitInfo() override { UnitInfo = "i,00000004,00000003,00000057,00003911"; }
    void ReadUnitData() override
    {
        std::unique_lock lock(Lock);
        ++Started;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Released > 0; });
        --Released;
        if (Fail)
            throw ESqm("SQM-LE did not return the requested reading.\nPlease try again later.");
        UnitData = Reply;
        StampReading();
    }

    void release(bool fail,
                 std::string reply = "r, 19.84m,0000022921Hz,0000000020c,0000000.000s, 022.0C")
    {
        const std::lock_guard lock(Lock);
        Fail = fail;
        Reply = std::move(reply);
        ++Released;
        Changed.notify_all();
    }
    bool waitStarted(int count)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 60s, [&] { return Started >= count; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Started = 0;
    int Released = 0;
    bool Fail = false;
    std::string Reply;
};

class TRecordingSink : public TReadingSink {
public:
    void ReadingTaken(const TReading& Reading) override
    {
        const std::lock_guard lock(Lock);
        Events.push_back("taken " + Reading.Meter + " " + Reading.Serial);
    }
    void ReadingFailed(const std::string& Meter, const std::string& Message) override
    {
        const std::lock_guard lock(Lock);
        Events.push_back("failed " + Meter + " " + Message);
    }
    void ReadingEnded() override
    {
        const std::lock_guard lock(Lock);
        ++Ended;
        Changed.notify_all();
    }
    bool waitEnded(int count)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 60s, [&] { return Ended >= count; });
    }
    std::vector<std::string> events()
    {
        const std::lock_guard lock(Lock);
        return Events;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Events;
    int Ended = 0;
};

// Serial meters whose meter objects are gated meters the test holds.
struct TGatedMeters {
    std::vector<TMeterSetup> Setups;
    std::map<std::string, TGatedMeter*> Gates;

    explicit TGatedMeters(const std::vector<std::string>& ports)
    {
        for (const std::string& port : ports)
            Setups.push_back(
                {ParseMeterAddress(port), 8000, TMeterAddress::DefaultBaudRate, std::nullopt});
    }
    TReadingEngine::TOptions options()
    {
        TReadingEngine::TOptions options;
        options.MakeSerialMeter = [this](const TMeterSetup& setup) {
            auto meter = std::make_unique<TGatedMeter>();
            Gates[setup.Address.Text] = meter.get();
            return meter;
        };
        return options;
    }
};

TEST(MeterReader, OneReadingAtATimeEachReported)
{
    TRecordingSink sink;
    TGatedMeters meters({"/dev/ttyUSB7"});
    const auto readers = MakeMeterReaders(meters.Setups, sink, {}, meters.options());
    ASSERT_EQ(readers.size(), 1u);
    TMeterReader& reader = *readers[0];
    TGatedMeter& gate = *meters.Gates.at("/dev/ttyUSB7");
    EXPECT_EQ(reader.Meter(), "/dev/ttyUSB7");
    EXPECT_FALSE(reader.Busy());

    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(gate.waitStarted(1));
    // A tick while the reading runs starts nothing.
    EXPECT_TRUE(reader.Busy());
    EXPECT_FALSE(reader.Start());
    gate.release(false);
    ASSERT_TRUE(sink.waitEnded(1));
    EXPECT_FALSE(reader.Busy());

    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(gate.waitStarted(2));
    gate.release(true);
    ASSERT_TRUE(sink.waitEnded(2));

    // A reply that does not convert is a failed reading, not a taken one.
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(gate.waitStarted(3));
    gate.release(false, "r, 19,84m");
    ASSERT_TRUE(sink.waitEnded(3));

    EXPECT_EQ(sink.events(),
              (std::vector<std::string>{
                  "taken /dev/ttyUSB7 00003911",
                  "failed /dev/ttyUSB7 Sky Quality Meter communication error: SQM-LE did not "
                  "return the requested reading.\nPlease try again later.",
                  "failed /dev/ttyUSB7 The reading returned from the SQM is not valid."}));
}

TEST(MeterReader, ReadersOfTwoMetersDoNotWaitForEachOther)
{
    TRecordingSink sink;
    TGatedMeters meters({"/dev/ttyUSB7", "/dev/ttyUSB8"});
    const auto readers = MakeMeterReaders(meters.Setups, sink, {}, meters.options());
    TGatedMeter& slow = *meters.Gates.at("/dev/ttyUSB7");
    TGatedMeter& quick = *meters.Gates.at("/dev/ttyUSB8");

    ASSERT_TRUE(readers[0]->Start());
    ASSERT_TRUE(readers[1]->Start());
    ASSERT_TRUE(slow.waitStarted(1));
    ASSERT_TRUE(quick.waitStarted(1));
    quick.release(false);
    ASSERT_TRUE(sink.waitEnded(1));
    EXPECT_EQ(sink.events(), std::vector<std::string>{"taken /dev/ttyUSB8 00003911"});
    EXPECT_TRUE(readers[0]->Busy());
    EXPECT_FALSE(readers[1]->Busy());
    // The readers' engine waits for the slow reading as it ends.
    slow.release(false);
}

TEST(MeterReader, CancelEndsAReadingThatWaitsOnASilentMeter)
{
    sqmsim::MeterSettings silent;
    silent.ActiveFault = sqmsim::Fault::Silence;
    sqmsim::LeSimulator ethernetSimulator(silent);
    sqmsim::LuSimulator serialSimulator(silent);
    const std::string ethernet = "127.0.0.1:" + std::to_string(ethernetSimulator.tcpPort());
    const std::string serial = serialSimulator.devicePath();

    TRecordingSink sink;
    const auto readers =
        MakeMeterReaders({{ParseMeterAddress(ethernet), 30000, 115200, std::nullopt},
                          {ParseMeterAddress(serial), 30000, 115200, std::nullopt}},
                         sink);
    ASSERT_TRUE(readers[0]->Start());
    ASSERT_TRUE(readers[1]->Start());
    // Both wait for the answer to their first request, which never comes.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((ethernetSimulator.received().empty() || serialSimulator.received().empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ethernetSimulator.received(), "ix");
    ASSERT_EQ(serialSimulator.received(), "ix");

    // Well before either meter's own time-outs (30 s, 5 s); one reader's
    // cancel ends the readings of all that share its engine.
    readers[0]->Cancel();
    ASSERT_TRUE(sink.waitEnded(2));
    EXPECT_FALSE(readers[0]->Busy());
    EXPECT_FALSE(readers[1]->Busy());
    auto events = sink.events();
    std::sort(events.begin(), events.end());
    std::vector<std::string> expected = {"failed " + ethernet + " The operation was cancelled.",
                                         "failed " + serial + " The operation was cancelled."};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);

    // And so ends every reading started after it, at once.
    ASSERT_TRUE(readers[0]->Start());
    ASSERT_TRUE(readers[1]->Start());
    ASSERT_TRUE(sink.waitEnded(4));
    EXPECT_EQ(ethernetSimulator.connections(), 1);
}

// Keeps the readings it is given.
class TKeepingSink : public TReadingSink {
public:
    void ReadingTaken(const TReading& Reading) override
    {
        const std::lock_guard lock(Lock);
        Readings.push_back(Reading);
    }
    void ReadingFailed(const std::string&, const std::string& Message) override
    {
        const std::lock_guard lock(Lock);
        Failures.push_back(Message);
    }
    void ReadingEnded() override
    {
        const std::lock_guard lock(Lock);
        ++Ended;
        Changed.notify_all();
    }
    bool waitEnded(int count)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 60s, [&] { return Ended >= count; });
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TReading> Readings;
    std::vector<std::string> Failures;
    int Ended = 0;
};

std::vector<TMeterSetup> ethernetSetup(const sqmsim::LeSimulator& simulator, int timeoutMs = 8000)
{
    return {{ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())), timeoutMs,
             TMeterAddress::DefaultBaudRate, std::nullopt}};
}

TEST(MeterReader, CalibrationIsAskedOnceWithTheFirstReadingThatCompletes)
{
    const struct {
        const char* What;
        bool Answers;
    } cases[] = {{"a meter that answers", true}, {"old firmware, silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        sqmsim::MeterSettings settings;
        // The first reading fails; the calibration waits for one that completes.
        settings.ActiveFault = sqmsim::Fault::Drop;
        settings.FaultRequest = "rx";
        settings.FaultCount = 1;
        settings.AnswersCalibration = c.Answers;
        sqmsim::LeSimulator simulator(settings);
        TKeepingSink sink;
        // A silent meter costs its time-out once.
        const auto readers = MakeMeterReaders(ethernetSetup(simulator, 1000), sink, {true});
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(readers[0]->Start());
            ASSERT_TRUE(sink.waitEnded(i));
        }
        EXPECT_EQ(simulator.received(), "ixrxixrxcxixrx");
        const std::lock_guard lock(sink.Lock);
        EXPECT_EQ(sink.Failures.size(), 1u);
        ASSERT_EQ(sink.Readings.size(), 2u);
        EXPECT_EQ(sink.Readings[0].UnitCalibration,
                  c.Answers ? std::string(sqmsim::RealCalibrationReply) : "");
        EXPECT_EQ(sink.Readings[1].UnitCalibration, "");
    }
}

TEST(MeterReader, ReadingsAreStampedOnTheReadersClock)
{
    sqmsim::LeSimulator simulator;
    // A minute a second, from a night of long ago.
    const TUtcTime start(sys_days(std::chrono::year(2019) / 1 / 1) + 4h);
    const TScaledClock clock(start, 60);
    TKeepingSink sink;
    const auto readers = MakeMeterReaders(ethernetSetup(simulator), sink, {false, &clock});
    const TUtcTime before = clock.Now();
    ASSERT_TRUE(readers[0]->Start());
    ASSERT_TRUE(sink.waitEnded(1));
    const TUtcTime after = clock.Now();

    const std::lock_guard lock(sink.Lock);
    ASSERT_EQ(sink.Readings.size(), 1u);
    const TReading& reading = sink.Readings[0];
    EXPECT_GE(reading.TimeUtc, before);
    EXPECT_LE(reading.TimeUtc, after);
    // The local time is the same moment's, in the process's zone.
    int offset = 0;
    EXPECT_EQ(reading.Timestamp, localDateTime(reading.TimeUtc, &offset));
    EXPECT_EQ(reading.UtcOffsetSeconds, offset);
}

TEST(MeterReader, ReadingFailureMessages)
{
    auto message = [](auto error) { return ReadingFailureMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(message(ESqm("x")), "Sky Quality Meter communication error: x");
    EXPECT_EQ(message(EConvertError("'19,84' is not a valid floating point value")),
              "The reading returned from the SQM is not valid.");
    EXPECT_EQ(message(Exception("Socket Error # 113\r\nNo route to host")),
              "Socket Error # 113\r\nNo route to host");
    EXPECT_EQ(message(std::runtime_error("out of luck")), "out of luck");
}

} // namespace
