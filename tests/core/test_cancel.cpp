// Cancelling a reading from another thread: the meter's wait ends at once
// with ECancelled, its channel is closed by the reading's own Disconnect, and
// after ClearCancel the same object reads again.
#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "platform/Cancel.h"
#include "reading/Reading.h"
#include "tests/support/Eventually.h"
#include "tests/support/Loopback.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A meter's call made on a thread of its own, as the window and the logger
// make them; what it came to is a text the tests compare.
class TOnThread {
public:
    TOnThread(std::function<void()> call, std::string success)
        : Done(Outcome.get_future())
        , Worker([this, call = std::move(call), success = std::move(success)] {
            try {
                call();
                Outcome.set_value(success);
            } catch (const ECancelled&) {
                Outcome.set_value("cancelled");
            } catch (const std::exception& error) {
                Outcome.set_value(std::string("failed: ") + error.what());
            }
        })
    {}
    ~TOnThread() { Worker.join(); }

    // What the call came to; a call still waiting after the test's patience
    // is reported as such, not waited for again.
    std::string outcome()
    {
        if (Done.wait_for(60s) != std::future_status::ready)
            return "still waiting";
        return Done.get();
    }

private:
    std::promise<std::string> Outcome;
    std::future<std::string> Done;
    std::thread Worker;
};

class TReadingOnThread {
public:
    explicit TReadingOnThread(TDmSQMBase& meter)
        : Call([this, &meter] { TakeReading(meter, Reading); }, "taken")
    {}
    std::string outcome() { return Call.outcome(); }

    TReading Reading;

private:
    TOnThread Call;
};

// A search for Ethernet meters that waits up to 60 s for answers.
class TFindOnThread {
public:
    explicit TFindOnThread(TDmSQMLE& meter)
        : Call([this, &meter] { meter.Find(&Macs, &Addresses, 60); }, "ended")
    {}
    std::string outcome() { return Call.outcome(); }

    std::vector<std::string> Macs;
    std::vector<std::string> Addresses;

private:
    TOnThread Call;
};

sqmsim::MeterSettings silentOn(const std::string& request)
{
    sqmsim::MeterSettings settings;
    settings.ActiveFault = sqmsim::Fault::Silence;
    settings.FaultRequest = request;
    return settings;
}

std::unique_ptr<TDmSQMLE> ethernetMeter(unsigned short port)
{
    auto meter = std::make_unique<TDmSQMLE>();
    meter->Host = "127.0.0.1";
    meter->TcpPort = port;
    // Far beyond the test's patience: only the cancel can end the wait.
    meter->TimeoutMs = 30000;
    return meter;
}

std::unique_ptr<TDmSQMLE> searchingMeter(const sqmsim::LeSimulator& simulator)
{
    auto meter = std::make_unique<TDmSQMLE>();
    meter->DiscoveryAddress = "127.0.0.1";
    meter->DiscoveryPort = simulator.udpPort();
    return meter;
}

std::string waitName(const testing::TestParamInfo<std::string>& wait)
{
    return wait.param.empty() ? std::string("BeforeConnect") : "For" + wait.param;
}

} // namespace

// Where the reading waits when the cancel comes: "" means before it began.
class CancelEthernet : public testing::TestWithParam<std::string> {};

TEST_P(CancelEthernet, EndsTheWaitAndClosesTheConnection)
{
    const std::string waitingFor = GetParam();
    sqmsim::LeSimulator simulator(silentOn(waitingFor));
    auto meter = ethernetMeter(simulator.tcpPort());
    if (waitingFor.empty())
        meter->Cancel();
    {
        TReadingOnThread reading(*meter);
        if (!waitingFor.empty()) {
            const std::string sent = waitingFor == "ix" ? "ix" : "ixrx";
            ASSERT_TRUE(eventually([&] { return simulator.received() == sent; }));
            meter->Cancel();
        }
        EXPECT_EQ(reading.outcome(), "cancelled");
        EXPECT_EQ(reading.Reading.Stage,
                  waitingFor == "rx" ? TReadingStage::UnitInfo : TReadingStage::Nothing);
    }
    EXPECT_TRUE(
        eventually([&] { return simulator.closedConnections() == simulator.connections(); }));
    if (waitingFor.empty()) {
        EXPECT_EQ(simulator.connections(), 0) << "a cancelled meter does not connect";
    }

    // Cancelled until cleared; then the same object reads as before.
    EXPECT_THROW(meter->Connect(), ECancelled);
    meter->ClearCancel();
    simulator.setSettings({});
    TReading again;
    TakeReading(*meter, again);
    EXPECT_EQ(again.Stage, TReadingStage::Complete);
    EXPECT_DOUBLE_EQ(again.Brightness, 21.5);
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelEthernet, testing::Values("", "ix", "rx"), waitName);

// A connection attempt that the peer never answers, cancelled at moments
// that fall before, while and after the socket is made.
TEST(CancelEthernetConnect, EndsAnAttemptWhateverItsStage)
{
    FullListener silentPeer;
    for (const auto delay : {0us, 50us, 300us, 2000us, 20000us}) {
        auto meter = ethernetMeter(silentPeer.port());
        TReadingOnThread reading(*meter);
        std::this_thread::sleep_for(delay);
        meter->Cancel();
        EXPECT_EQ(reading.outcome(), "cancelled") << delay.count() << " us";
    }
}

TEST(CancelEthernetFind, EndsTheSearch)
{
    sqmsim::LeOptions options;
    options.Discovery = true;
    sqmsim::LeSimulator simulator({}, options);
    const auto meter = searchingMeter(simulator);
    {
        TFindOnThread search(*meter);
        meter->Cancel();
        const std::string outcome = search.outcome();
        ASSERT_NE(outcome, "still waiting");
        EXPECT_EQ(outcome, "cancelled");
        // The answer may or may not have come before the cancel.
        EXPECT_EQ(search.Macs.size(), search.Addresses.size());
        EXPECT_LE(search.Macs.size(), 1U);
    }

    meter->ClearCancel();
    std::vector<std::string> macs;
    std::vector<std::string> addresses;
    meter->Find(&macs, &addresses, 2);
    EXPECT_EQ(macs, std::vector<std::string>{"00 20 0A FF 01 9C"})
        << "a search after ClearCancel runs again";
}

// A cancel may come while the search opens its socket, sends its query or
// waits for answers: at every moment it ends the search as a cancel, never
// as a socket error.
TEST(CancelEthernetFind, EndsAsACancelWhateverItsMoment)
{
    sqmsim::LeOptions options;
    options.Discovery = true;
    sqmsim::LeSimulator simulator({}, options);
    for (int round = 0; round < 400; ++round) {
        const auto meter = searchingMeter(simulator);
        TFindOnThread search(*meter);
        std::this_thread::sleep_for(std::chrono::microseconds(round % 100));
        meter->Cancel();
        const std::string outcome = search.outcome();
        ASSERT_NE(outcome, "still waiting") << "round " << round;
        ASSERT_EQ(outcome, "cancelled") << "round " << round;
    }
}

class CancelSerial : public testing::TestWithParam<std::string> {};

TEST_P(CancelSerial, EndsTheWaitAndClosesThePort)
{
    const std::string waitingFor = GetParam();
    sqmsim::LuSimulator simulator(silentOn(waitingFor));
    TDmSQMLUR meter;
    meter.SetPort(simulator.devicePath());
    if (waitingFor.empty())
        meter.Cancel();
    {
        TReadingOnThread reading(meter);
        if (!waitingFor.empty()) {
            const std::string sent = waitingFor == "ix" ? "ix" : "ixrx";
            ASSERT_TRUE(eventually([&] { return simulator.received() == sent; }));
            meter.Cancel();
        }
        // The serial channel gives up by itself after 5 s; a cancel ends the
        // wait with ECancelled, which no time-out gives.
        EXPECT_EQ(reading.outcome(), "cancelled");
    }
    EXPECT_FALSE(meter.Comm->IsOpen());
    EXPECT_THROW(meter.Connect(), ECancelled);
    EXPECT_FALSE(meter.Comm->IsOpen()) << "a cancelled meter does not open its port";

    meter.ClearCancel();
    simulator.setSettings({});
    TReading again;
    TakeReading(meter, again);
    EXPECT_EQ(again.Stage, TReadingStage::Complete);
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelSerial, testing::Values("", "ix", "rx"), waitName);

TEST(CancelEvent, StaysSetAndReadableUntilCleared)
{
    TCancelEvent event;
    ASSERT_GE(event.fd(), 0);
    EXPECT_FALSE(event.isSet());
    event.set();
    event.set();
    EXPECT_TRUE(event.isSet());
    pollfd watch{event.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 1);
    event.clear();
    EXPECT_FALSE(event.isSet());
    EXPECT_EQ(::poll(&watch, 1, 0), 0);
}
