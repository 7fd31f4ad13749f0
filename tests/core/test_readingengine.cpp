// Many meters read at once: the asynchronous SQM-LE reading against the meter
// object it stands in for, and the engine over many simulated meters.
#include "meters/Dm_SQMLE.h"
#include "meters/SqmleExchange.h"
#include "platform/SocketErrors.h"
#include "reading/MeterAddress.h"
#include "reading/ReadingEngine.h"
#include "reading/SqmleReading.h"
#include "tests/support/Loopback.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <typeinfo>

namespace {

const std::string EnginePrefix = ESqm::Prefix;

using sqmsim::Fault;
using sqmsim::LeOptions;
using sqmsim::LeSimulator;
using sqmsim::MeterSettings;
using Clock = std::chrono::steady_clock;

// How a reading ended, in terms two ways of reading can be compared by.
struct Outcome {
    TReading Reading;
    std::exception_ptr Error;

    // The error's kind and message; empty when the reading was taken.
    std::string error() const
    {
        if (!Error)
            return {};
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& error) {
            return std::string(typeid(error).name()) + ": " + error.what();
        }
    }

    // Everything the reading holds but its time, which differs between runs.
    std::string fields() const
    {
        const TReading& r = Reading;
        std::string text = std::to_string(static_cast<int>(r.Stage)) + "|" + r.UnitInfo + "|" +
                           r.Protocol + "|" + r.Model + "|" + r.Feature + "|" + r.Serial;
        if (r.Stage >= TReadingStage::Brightness)
            text += "|" + r.UnitData + "|" + std::to_string(r.Brightness) + "|" +
                    std::to_string(r.Nelm);
        if (r.Stage == TReadingStage::Complete)
            text += "|" + std::to_string(r.Temperature) + "|" +
                    std::to_string(r.FrequencyHz.value_or(-1)) + "|" +
                    std::to_string(r.Counts.value_or(-1)) + "|" +
                    std::to_string(r.PeriodS.value_or(-1)) + "|" + r.UnitCalibration;
        return text;
    }
};

// A reading through the meter object, as the window takes it.
Outcome readByMeterObject(const std::string& host, unsigned short port, int timeoutMs,
                          bool askCalibration = false)
{
    TDmSQMLE meter;
    meter.Host = host;
    meter.TcpPort = port;
    meter.TimeoutMs = timeoutMs;
    Outcome outcome;
    try {
        TakeReading(meter, outcome.Reading, askCalibration);
    } catch (...) {
        outcome.Error = std::current_exception();
    }
    return outcome;
}

// The same reading over an asynchronous socket, its loop run here.
Outcome readAsynchronously(const std::string& host, unsigned short port, int timeoutMs,
                           bool askCalibration = false)
{
    asio::io_context io;
    Outcome outcome;
    int calls = 0;
    StartSqmleReading(io, host, port, timeoutMs, askCalibration,
                      [&](TReading& reading, std::exception_ptr error, auto) {
                          ++calls;
                          outcome.Reading = reading;
                          outcome.Error = std::move(error);
                      });
    io.run();
    EXPECT_EQ(calls, 1);
    return outcome;
}

void expectSameOutcome(const Outcome& object, const Outcome& async)
{
    EXPECT_EQ(async.error(), object.error());
    EXPECT_EQ(async.fields(), object.fields());
    if (object.Reading.Stage == TReadingStage::Complete &&
        async.Reading.Stage == TReadingStage::Complete) {
        // The time of each is its own reply's arrival, a moment ago.
        const auto now = std::chrono::system_clock::now();
        EXPECT_LE(async.Reading.TimeUtc, now);
        EXPECT_GT(async.Reading.TimeUtc, now - std::chrono::minutes(1));
        int offset = 0;
        EXPECT_DOUBLE_EQ(localDateTime(async.Reading.TimeUtc, &offset), async.Reading.Timestamp);
        EXPECT_EQ(offset, async.Reading.UtcOffsetSeconds);
    }
}

// Each behaviour of a meter, read both ways: the same reading or the same
// error, of the same kind, with the same text.
TEST(SqmleReading, BehavesAsTheMeterObject)
{
    struct Case {
        const char* Name;
        Fault MeterFault;
        const char* FaultOn;
        std::string ExpectedError; // a part of the message, to show the case is what it says
    };
    const std::vector<Case> cases = {
        {"a reading", Fault::None, "", ""},
        {"silent", Fault::Silence, "", "SQM did not return the requested reading."},
        {"silent on the reading", Fault::Silence, "rx", "SQM did not return"},
        {"half a line", Fault::HalfLine, "ix", "SQM did not return"},
        {"bare line end", Fault::BareLineEnd, "", "SQM-LE did not return the requested reading."},
        {"bare line end on the reading", Fault::BareLineEnd, "rx", "SQM-LE did not return"},
        {"closed", Fault::Drop, "", "Connection Closed Gracefully."},
        {"closed on the reading", Fault::Drop, "rx", "Connection Closed Gracefully."},
        {"reset", Fault::Reset, "rx", "\nSocket error "},
        {"garbage", Fault::Garbage, "rx", "EConvertError"},
        {"garbage information", Fault::Garbage, "ix", ""},
        {"over-long line", Fault::LongLine, "", "Max line length exceeded."},
        {"extra bytes", Fault::ExtraBytes, "ix", ""},
        {"split reply", Fault::SplitReply, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MeterSettings settings;
        settings.ActiveFault = c.MeterFault;
        settings.FaultRequest = c.FaultOn;
        settings.SplitGapMs = 100;
        LeSimulator simulator(settings);
        const Outcome object = readByMeterObject("127.0.0.1", simulator.tcpPort(), 800);
        const Outcome async = readAsynchronously("127.0.0.1", simulator.tcpPort(), 800);
        expectSameOutcome(object, async);
        EXPECT_NE(async.error().find(c.ExpectedError), std::string::npos) << async.error();
        EXPECT_EQ(simulator.connections(), 2);
    }
}

TEST(SqmleReading, ConnectionFailuresBehaveAsTheMeterObject)
{
    const RefusingPort refusing;
    const unsigned short closed = refusing.port();
    const Outcome refused = readAsynchronously("127.0.0.1", closed, 400);
    expectSameOutcome(readByMeterObject("127.0.0.1", closed, 400), refused);
    EXPECT_NE(refused.error().find("the meter may be connected to another user."),
              std::string::npos);

    FullListener nobodyAnswers;
    const auto started = Clock::now();
    const Outcome async = readAsynchronously("127.0.0.1", nobodyAnswers.port(), 500);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(450));
    expectSameOutcome(readByMeterObject("127.0.0.1", nobodyAnswers.port(), 500), async);
    EXPECT_NE(async.error().find("try increasing the time out value."), std::string::npos);

    if (onlyLoopbackUp()) {
        expectSameOutcome(readByMeterObject("no-such-meter.invalid", 10001, 500),
                          readAsynchronously("no-such-meter.invalid", 10001, 500));
        LeSimulator simulator;
        expectSameOutcome(readByMeterObject("localhost", simulator.tcpPort(), 500),
                          readAsynchronously("localhost", simulator.tcpPort(), 500));
    }
}

// Whatever a peer sends, both ways of reading end alike.
TEST(SqmleReading, AnyBytesEndAsWithTheMeterObject)
{
    std::mt19937 random(20260117);
    for (int round = 0; round < 24; ++round) {
        std::string bytes(random() % 200, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random() % 5 == 0 ? '\n' : random() % 256);
        if (round % 7 == 0)
            bytes.assign(17000 + random() % 3000, 'x');
        SCOPED_TRACE(round);
        // Left open, so that when the peer's close reaches the reader plays
        // no part: each read ends in a line, an error or its time-out.
        OneShotServer first(bytes, false, 2);
        OneShotServer second(bytes, false, 2);
        expectSameOutcome(readByMeterObject("127.0.0.1", first.port(), 500),
                          readAsynchronously("127.0.0.1", second.port(), 500));
    }
}

// Sends a byte of a never-ending line every gapMs once the request is in.
class TricklingMeter {
public:
    explicit TricklingMeter(int gapMs)
        : Listener(Io, {asio::ip::address_v4::loopback(), 0})
        , Peer(Io)
        , Timer(Io)
        , GapMs(gapMs)
    {
        Listener.async_accept(Peer, [this](const asio::error_code& error) {
            if (!error)
                Peer.async_read_some(asio::buffer(Request),
                                     [this](const asio::error_code& failed, std::size_t) {
                                         if (!failed)
                                             trickle();
                                     });
        });
        Runner = std::thread([this] { Io.run(); });
    }
    ~TricklingMeter()
    {
        Io.stop();
        Runner.join();
    }

    unsigned short port() const { return Listener.local_endpoint().port(); }

private:
    void trickle()
    {
        asio::error_code ignored;
        asio::write(Peer, asio::buffer("9", 1), ignored);
        Timer.expires_after(std::chrono::milliseconds(GapMs));
        Timer.async_wait([this](const asio::error_code& error) {
            if (!error)
                trickle();
        });
    }

    asio::io_context Io;
    asio::ip::tcp::acceptor Listener;
    asio::ip::tcp::socket Peer;
    asio::steady_timer Timer;
    std::array<char, 2> Request{};
    int GapMs;
    std::thread Runner;
};

// Every wait gets a byte in time, yet the line never ends: the reading ends
// when the whole line has taken its bound, also without a time-out.
TEST(SqmleReading, TricklingLineEndsAtItsBound)
{
    struct Case {
        int TimeoutMs;
        int GapMs;
    };
    for (const Case c : {Case{1000, 100}, Case{0, 250}}) {
        SCOPED_TRACE(c.TimeoutMs);
        TricklingMeter meter(c.GapMs);
        const auto started = Clock::now();
        const Outcome async = readAsynchronously("127.0.0.1", meter.port(), c.TimeoutMs);
        EXPECT_GE(Clock::now() - started,
                  std::chrono::milliseconds(sqmle::lineBoundMs(c.TimeoutMs)));
        EXPECT_EQ(async.error(),
                  std::string(typeid(ESqm).name()) + ": " + EnginePrefix + sqmle::ReadTimedOut);
        EXPECT_EQ(async.Reading.Stage, TReadingStage::Nothing);
    }
}

// Collects what an engine delivers.
class Collector {
public:
    TReadingEngine::TDelivery delivery()
    {
        return [this](const TReadingResult& result) {
            {
                std::lock_guard lock(Lock);
                Results.push_back(result);
                Delivered[result.Meter] = Clock::now();
            }
            Changed.notify_all();
        };
    }

    // Waits, generously, until count results are in.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return Results.size() >= count; });
    }

    std::vector<TReadingResult> results()
    {
        std::lock_guard lock(Lock);
        return Results;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TReadingResult> Results;
    std::map<std::size_t, Clock::time_point> Delivered;
};

std::string messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Waits, generously, until the condition holds.
bool waitUntil(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<TMeterSetup> setupsOf(const LeSimulator& simulator, int timeoutMs)
{
    std::vector<TMeterSetup> setups;
    for (std::size_t meter = 0; meter < simulator.meters(); ++meter)
        setups.push_back(
            {ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort(meter))), timeoutMs,
             TMeterAddress::DefaultBaudRate, std::nullopt});
    return setups;
}

// A hundred meters, one silent and one refusing: every other meter's reading
// is taken, with its own values, while the silent one still waits.
TEST(ReadingEngine, SilentMeterDelaysNoOtherReading)
{
    constexpr std::size_t Meters = 100;
    constexpr std::size_t Silent = 37;
    constexpr std::size_t Refusing = 73;
    MeterSettings settings;
    settings.Serial = 5000;
    LeOptions options;
    options.Meters = Meters;
    LeSimulator simulators(settings, options);
    MeterSettings silent = simulators.settings(Silent);
    silent.ActiveFault = Fault::Silence;
    simulators.setSettings(Silent, silent);
    // A time-out far beyond the test: the silent meter's reading waits all
    // along, and every other one must come meanwhile.
    std::vector<TMeterSetup> setups = setupsOf(simulators, 120000);
    const RefusingPort refusing;
    setups[Refusing].Address = ParseMeterAddress("127.0.0.1:" + std::to_string(refusing.port()));

    Collector collector;
    TReadingEngine engine(setups, {}, collector.delivery());
    const auto before = std::chrono::system_clock::now();
    for (std::size_t meter = 0; meter < Meters; ++meter)
        EXPECT_TRUE(engine.Start(meter));
    ASSERT_TRUE(collector.waitFor(Meters - 1));
    EXPECT_TRUE(engine.Busy(Silent));

    std::set<std::size_t> seen;
    for (const TReadingResult& result : collector.results()) {
        SCOPED_TRACE(result.Meter);
        EXPECT_TRUE(seen.insert(result.Meter).second) << "delivered twice";
        EXPECT_EQ(result.Reading.Meter, setups[result.Meter].Address.Text);
        if (result.Meter == Refusing) {
            EXPECT_EQ(messageOf(result.Error), EnginePrefix + sqmle::Refused);
            continue;
        }
        ASSERT_FALSE(result.Error) << messageOf(result.Error);
        EXPECT_EQ(result.Reading.Stage, TReadingStage::Complete);
        EXPECT_EQ(result.Reading.Serial, "0000" + std::to_string(5000 + result.Meter));
        EXPECT_DOUBLE_EQ(result.Reading.Brightness, settings.Brightness);
        EXPECT_GE(result.Reading.TimeUtc, std::chrono::floor<std::chrono::milliseconds>(before));
        EXPECT_EQ(simulators.received(result.Meter), "ixrx");
    }
    EXPECT_EQ(seen.count(Silent), 0u);

    // The next tick: the silent meter's reading is still under way, so it is
    // not started again; every other meter is read again, once its last
    // delivery has returned.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (std::size_t meter = 0; meter < Meters; ++meter)
        while (meter != Silent && engine.Busy(meter) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t meter = 0; meter < Meters; ++meter)
        EXPECT_EQ(engine.Start(meter), meter != Silent) << meter;
    ASSERT_TRUE(collector.waitFor(2 * (Meters - 1)));
    EXPECT_EQ(simulators.received(Silent), "ix");

    // Stopping abandons the silent meter's reading: it is never delivered.
    engine.Stop();
    EXPECT_FALSE(engine.Busy(Silent));
    EXPECT_FALSE(engine.Start(0));
    EXPECT_EQ(collector.results().size(), 2 * (Meters - 1));
}

TEST(ReadingEngine, FailedReadingFreesItsMeterForTheNextTick)
{
    MeterSettings silent;
    silent.ActiveFault = Fault::Silence;
    silent.FaultRequest = "rx";
    LeSimulator simulator(silent);
    Collector collector;
    TReadingEngine engine(setupsOf(simulator, 300), {}, collector.delivery());
    ASSERT_TRUE(engine.Start(0));
    engine.WaitIdle();
    ASSERT_EQ(collector.results().size(), 1u);
    const TReadingResult first = collector.results()[0];
    EXPECT_EQ(messageOf(first.Error), EnginePrefix + sqmle::ReadTimedOut);
    EXPECT_EQ(first.Reading.Stage, TReadingStage::UnitInfo);
    EXPECT_EQ(first.Reading.Serial, "00003911");

    simulator.setSettings({});
    ASSERT_TRUE(engine.Start(0));
    engine.WaitIdle();
    ASSERT_EQ(collector.results().size(), 2u);
    EXPECT_FALSE(collector.results()[1].Error);
}

// Serial meters go through the pool, beside the Ethernet ones, one thread
// serving two of them in turn.
TEST(ReadingEngine, SerialMetersAreReadOnThePool)
{
    MeterSettings lu;
    lu.Serial = 7001;
    sqmsim::LuSimulator first(lu);
    lu.Serial = 7002;
    lu.DelayMs = 200;
    sqmsim::LuSimulator second(lu);
    LeSimulator ethernet;

    std::vector<TMeterSetup> setups = {
        {ParseMeterAddress(first.devicePath()), 2000, TMeterAddress::DefaultBaudRate, std::nullopt},
        {ParseMeterAddress(second.devicePath()), 2000, TMeterAddress::DefaultBaudRate,
         std::nullopt}};
    setups.push_back(setupsOf(ethernet, 2000)[0]);
    Collector collector;
    TReadingEngine engine(setups, {.SerialThreads = 1}, collector.delivery());
    for (std::size_t meter = 0; meter < setups.size(); ++meter)
        ASSERT_TRUE(engine.Start(meter));
    engine.WaitIdle();

    std::map<std::size_t, TReadingResult> byMeter;
    for (const TReadingResult& result : collector.results())
        byMeter[result.Meter] = result;
    ASSERT_EQ(byMeter.size(), 3u);
    for (const auto& [meter, result] : byMeter)
        ASSERT_FALSE(result.Error) << meter << ": " << messageOf(result.Error);
    EXPECT_EQ(byMeter[0].Reading.Serial, "00007001");
    EXPECT_EQ(byMeter[1].Reading.Serial, "00007002");
    EXPECT_EQ(byMeter[2].Reading.Serial, "00003911");
    EXPECT_EQ(byMeter[1].Reading.Meter, second.devicePath());
    // The serial meter keeps its line end, as through its meter object.
    EXPECT_EQ(byMeter[0].Reading.UnitData.substr(byMeter[0].Reading.UnitData.size() - 2), "\r\n");
}

// A consumer that takes its time holds up no reading: the meters are read
// meanwhile, and each keeps the time of its own reply.
TEST(ReadingEngine, SlowConsumerDelaysNoReading)
{
    LeOptions options;
    options.Meters = 5;
    LeSimulator simulators({}, options);
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    const auto letGo = [&] {
        {
            std::lock_guard held(lock);
            release = true;
        }
        changed.notify_all();
    };
    Collector collector;
    auto collect = collector.delivery();
    TReadingEngine engine(setupsOf(simulators, 5000), {}, [&](const TReadingResult& result) {
        std::unique_lock held(lock);
        holding = true;
        changed.notify_all();
        changed.wait(held, [&] { return release; });
        collect(result);
    });
    // Lets the consumer go on every way out, so that the engine can stop.
    const std::unique_ptr<void, std::function<void(void*)>> onExit(&engine,
                                                                   [&](void*) { letGo(); });
    for (std::size_t meter = 0; meter < simulators.meters(); ++meter)
        ASSERT_TRUE(engine.Start(meter));
    // Every other meter's reading is taken while the consumer still holds
    // the first result.
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(60), [&] { return holding; }));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (engine.Waiting() < simulators.meters() - 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine.Waiting(), simulators.meters() - 1);
    const auto releasedAt = std::chrono::system_clock::now();
    letGo();
    engine.WaitIdle();
    ASSERT_EQ(collector.results().size(), simulators.meters());
    for (const TReadingResult& result : collector.results())
        EXPECT_LT(result.Reading.TimeUtc, releasedAt) << result.Meter;
}

TEST(ReadingEngine, StartOutsideTheListThrows)
{
    TReadingEngine engine({}, {}, [](const TReadingResult&) {});
    EXPECT_THROW(engine.Start(0), std::out_of_range);
    engine.WaitIdle();
}

// Asked for, the calibration comes as through the meter object: a meter that
// answers gives its line, any other answer or none leaves it empty, and the
// reading stands either way.
TEST(SqmleReading, CalibrationAsTheMeterObjectAsksIt)
{
    struct Case {
        const char* Name;
        bool Answers;
        Fault CalibrationFault;
        bool Expected;
    };
    const Case cases[] = {
        {"a calibration line", true, Fault::None, true},
        {"old firmware, silent", false, Fault::None, false},
        {"garbage", true, Fault::Garbage, false},
        {"closed", true, Fault::Drop, false},
        {"half a line", true, Fault::HalfLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MeterSettings settings;
        settings.AnswersCalibration = c.Answers;
        settings.ActiveFault = c.CalibrationFault;
        settings.FaultRequest = "cx";
        LeSimulator simulator(settings);
        const Outcome object = readByMeterObject("127.0.0.1", simulator.tcpPort(), 500, true);
        const Outcome async = readAsynchronously("127.0.0.1", simulator.tcpPort(), 500, true);
        expectSameOutcome(object, async);
        EXPECT_EQ(async.Error, nullptr) << async.error();
        EXPECT_EQ(async.Reading.Stage, TReadingStage::Complete);
        EXPECT_EQ(async.Reading.UnitCalibration.rfind("c,0000", 0) == 0, c.Expected)
            << async.Reading.UnitCalibration;
        EXPECT_EQ(simulator.received(), "ixrxcxixrxcx");
    }
}

TEST(ReadingEngine, AsksForTheCalibrationOnlyWhenTold)
{
    LeSimulator simulator;
    Collector collector;
    TReadingEngine engine(setupsOf(simulator, 2000), {}, collector.delivery());
    ASSERT_TRUE(engine.Start(0, true));
    engine.WaitIdle();
    ASSERT_TRUE(engine.Start(0));
    engine.WaitIdle();
    const auto results = collector.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Reading.UnitCalibration,
              "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C");
    EXPECT_EQ(results[1].Reading.UnitCalibration, "");
    EXPECT_EQ(simulator.received(), "ixrxcxixrx");
}

// A cancel ends at once every reading that waits, Ethernet and serial, and
// every one started after it; each is delivered with ECancelled.
TEST(ReadingEngine, CancelEndsEveryReadingAtOnce)
{
    MeterSettings silent;
    silent.ActiveFault = Fault::Silence;
    LeOptions options;
    options.Meters = 3;
    LeSimulator ethernet(silent, options);
    sqmsim::LuSimulator serial(silent);
    std::vector<TMeterSetup> setups = setupsOf(ethernet, 120000);
    setups.push_back({ParseMeterAddress(serial.devicePath()), 120000, 115200, std::nullopt});
    Collector collector;
    TReadingEngine engine(setups, {}, collector.delivery());
    for (std::size_t meter = 0; meter < setups.size(); ++meter)
        ASSERT_TRUE(engine.Start(meter));
    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t meter = 0; meter < ethernet.meters(); ++meter)
            if (ethernet.received(meter) != "ix")
                return false;
        return serial.received() == "ix";
    }));

    engine.Cancel();
    engine.WaitIdle();
    ASSERT_EQ(collector.results().size(), setups.size());
    for (const TReadingResult& result : collector.results()) {
        SCOPED_TRACE(result.Meter);
        EXPECT_EQ(messageOf(result.Error), "The operation was cancelled.");
        EXPECT_EQ(result.Reading.Stage, TReadingStage::Nothing);
    }
    EXPECT_TRUE(waitUntil([&] { return ethernet.closedConnections(0) == 1; }));

    for (std::size_t meter = 0; meter < setups.size(); ++meter)
        ASSERT_TRUE(engine.Start(meter));
    engine.WaitIdle();
    ASSERT_EQ(collector.results().size(), 2 * setups.size());
    for (std::size_t i = setups.size(); i < 2 * setups.size(); ++i)
        EXPECT_EQ(messageOf(collector.results()[i].Error), "The operation was cancelled.");
    EXPECT_EQ(ethernet.connections(0), 1);
    engine.Cancel();
}

} // namespace
