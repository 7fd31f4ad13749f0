// The Ethernet meter against the simulator and other peers on loopback.
#include "meters/Dm_SQMLE.h"
#include "platform/SocketErrors.h"
#include "reading/Reading.h"
#include "tests/support/Eventually.h"
#include "tests/support/Faults.h"
#include "tests/support/Loopback.h"
#include "tests/support/ResolverSandbox.h"
#include "tests/support/Stopwatch.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace {

using sqmsim::Fault;
using sqmsim::LeSimulator;
using sqmsim::MeterSettings;
using Clock = std::chrono::steady_clock;

const std::string SqmlePrefix = "Sky Quality Meter communication error: ";
// Refusal and time-out share their first sentences and differ only in the closing hint, so the
// tests compare whole messages to tell them apart.
const std::string Refused =
    SqmlePrefix +
    "Could not connect with SQM-LE.\nPlease verify that the IP address and port number "
    "are correct; the meter may be connected to another user.";
const std::string ConnectTimedOut =
    SqmlePrefix +
    "Could not connect with SQM-LE.\nPlease verify that the IP address and port number "
    "are correct; try increasing the time out value.";
const std::string Dropped = SqmlePrefix + "SQM-LE connection has been dropped.\nPlease try again.";
// This text says SQM where the next one says SQM-LE; the difference is part of what is compared.
const std::string ReadTimedOut =
    SqmlePrefix +
    "SQM did not return the requested reading.\nPlease verify that the IP address and "
    "port number are correct; try increasing the time out value.";
const std::string NoReading =
    SqmlePrefix + "SQM-LE did not return the requested reading.\nPlease try again later.";

// The line has 55 characters, or 57 bytes on the wire with its CR LF. Its temperature slice "
// 012.3" reads as 12.3.
const std::string ReadingLine = "r, 21.50m,0000022921Hz,0000000020c,0000000.000s, 012.3C";
const std::string InfoLine = "i,00000004,00000003,00000057,00003911";

// The meter with its stored replies in view.
class TestMeter : public TDmSQMLE {
public:
    using TDmSQMBase::UnitData;
    using TDmSQMBase::UnitInfo;

    // Sets the target for the next Connect and leaves an open connection as it is. The numeric
    // address keeps name look-up out of the tests that do not ask for it.
    void pointAt(unsigned short port, int timeoutMs)
    {
        Host = "127.0.0.1";
        TcpPort = port;
        TimeoutMs = timeoutMs;
    }
};

// The message of the error that action throws, with its kind checked.
template <class Error>
std::string sqmleError(const std::function<void()>& action)
{
    // An error derived from Error is accepted as well, so a call with Exception takes meter and
    // conversion errors alike. Another standard exception is recorded as a failure and gives an
    // empty text, which then fails the caller's comparison too.
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return {};
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Whether the system holds a TCP connection from this loopback port as
// established; a reset takes it out of the table.
bool establishedFrom(unsigned short port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        // State 01 means established, and the port after the colon is hexadecimal: 10001 appears
        // as 2711.
        if (colon != std::string::npos && state == "01" &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// Simulator stays null until start is called, so tests with a listener of their own can use Meter
// alone. Members are destroyed in reverse order, so Meter goes before the simulator it may still
// be connected to.
class SqmLe : public ::testing::Test {
protected:
    void start(MeterSettings settings = {}, int timeoutMs = 2000)
    {
        // A second call builds a new simulator before the old one is destroyed, so the port has to
        // be read again and the connection count starts over. Meter itself is kept.
        Simulator = std::make_unique<LeSimulator>(settings);
        Meter.pointAt(Simulator->tcpPort(), timeoutMs);
    }

    std::unique_ptr<LeSimulator> Simulator;
    TestMeter Meter;
};

TEST_F(SqmLe, ReadingCycleStoresBothRepliesWithoutLineEnd)
{
    start();
    // Taken from currentDateTime, like the upper bound at the end, so that the stored timestamp
    // can be held between the two.
    const double before = currentDateTime();
    Meter.Connect();
    EXPECT_EQ(Simulator->received(), "") << "connecting sends nothing";
    Meter.ReadUnitInfo();
    Meter.ReadUnitData();
    Meter.Disconnect();

    // Each request is a letter and an x with no line end, and they arrive in the order of the
    // calls.
    EXPECT_EQ(Simulator->received(), "ixrx");
    EXPECT_EQ(Meter.UnitInfo, InfoLine);
    EXPECT_EQ(Meter.UnitData, ReadingLine);
    EXPECT_EQ(Meter.GetModelNum(), "00000003");
    EXPECT_EQ(Meter.GetSerialNum(), "00003911");
    EXPECT_DOUBLE_EQ(Meter.GetMagReading(), 21.5);
    EXPECT_DOUBLE_EQ(Meter.GetTempReading(), 12.3);
    EXPECT_GE(Meter.GetTimestamp(), before);
    EXPECT_LE(Meter.GetTimestamp(), currentDateTime());
}

TEST_F(SqmLe, LineEndingInLineFeedAloneIsStoredTheSame)
{
    OneShotServer meter(ReadingLine + "\n", false, 2);
    Meter.pointAt(meter.port(), 2000);
    Meter.Connect();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, ReadingLine);
}

TEST_F(SqmLe, OnlyOneCarriageReturnIsTakenOff)
{
    // The line feed ends the line and one carriage return before it goes; the other stays in the
    // stored reply.
    OneShotServer meter("i,1\r\r\n", false, 2);
    Meter.pointAt(meter.port(), 2000);
    Meter.Connect();
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.UnitInfo, "i,1\r");
}

TEST_F(SqmLe, LineWaitingBeforeTheRequestIsTakenAsTheReply)
{
    OneShotServer early("early line\r\n", false);
    Meter.pointAt(early.port(), 2000);
    Meter.Connect();
    // Puts the peer's line ahead of the request. Input that is already waiting is not discarded
    // before a request, so it is taken as the answer.
    early.waitDone();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, "early line");

    // A meter that answers twice leaves its second answer for the next request.
    TestMeter other;
    // This also points Meter at the simulator, but Meter still holds its connection to the first
    // peer, hence the second meter object.
    start(withFault(Fault::ExtraBytes));
    other.pointAt(Simulator->tcpPort(), 2000);
    other.Connect();
    other.ReadUnitInfo();
    other.ReadUnitData();
    EXPECT_EQ(other.UnitInfo, InfoLine);
    // The reading is the second copy of the unit information: a reply is stored without checking
    // that its first letter fits the request.
    EXPECT_EQ(other.UnitData, InfoLine);
}

TEST_F(SqmLe, RefusedConnectionHintsAtAnotherUser)
{
    Meter.pointAt(closedTcpPort(), 2000);
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.Connect(); }), Refused);
}

TEST_F(SqmLe, MeterServingAnotherClientRefusesUntilItIsFree)
{
    start(withFault(Fault::RefuseSecond));
    {
        TestMeter first;
        first.pointAt(Simulator->tcpPort(), 2000);
        first.Connect();
        // The system can complete a connection before the simulator takes it, so the count is
        // awaited; otherwise the second client might come before the first is being served.
        ASSERT_TRUE(eventually([&] { return Simulator->connections() == 1; }));
        EXPECT_EQ(sqmleError<ESqm>([&] { Meter.Connect(); }), Refused);
        // Going away disconnects the first client.
    }
    // The simulator may notice the departure a little later, so refusals are retried. Each failed
    // Connect must leave the meter able to try again, since an EAlreadyConnected would escape this
    // handler.
    EXPECT_TRUE(eventually([&] {
        try {
            Meter.Connect();
            return true;
        } catch (const ESqm&) {
            return false;
        }
    }));
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, ReadingLine);
}

TEST_F(SqmLe, ConnectTimesOutAfterTimeoutMs)
{
    FullListener nobodyAnswers;
    Meter.pointAt(nobodyAnswers.port(), 600);
    const auto started = Clock::now();
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.Connect(); }), ConnectTimedOut);
    const auto elapsed = msSince(started);
    // Slightly below the 600 ms set, to allow for timer rounding; the upper bound is wide so that
    // a busy machine does not fail the test.
    EXPECT_GE(elapsed, 550);
    EXPECT_LT(elapsed, 5000);
    // A failed Connect leaves no connection behind, so a read reports a dropped one.
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);
}

TEST_F(SqmLe, UnknownHostNameGivesTheSocketError)
{
    if (!onlyLoopbackUp())
        GTEST_SKIP() << "resolves an unknown name: only inside the tests' network namespace";
    Meter.Host = "no-such-meter.invalid";
    Meter.TcpPort = 10001;
    Meter.TimeoutMs = 1000;
    try {
        Meter.Connect();
        FAIL() << "connected to an unknown host";
    } catch (const ESqm& error) {
        // The meter error is caught first because only the socket layer's own error may arrive
        // here: an unknown name is not reworded as a failed connection.
        FAIL() << "the socket error became a meter error: " << error.what();
    } catch (const ESocketError& error) {
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(error.what()).rfind("Socket Error # ", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find("\r\n"), std::string::npos);
    }
}

TEST_F(SqmLe, HostNameIsResolved)
{
    if (!onlyLoopbackUp())
        GTEST_SKIP() << "looks a name up: only inside the tests' network namespace";
    start();
    Meter.Host = "localhost";
    Meter.Connect();
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.UnitInfo, InfoLine);
}

TEST_F(SqmLe, ConnectingTwiceIsRefusedByTheSocketLayer)
{
    start();
    Meter.Connect();
    // The socket layer's error passes through without the meter's prefix.
    EXPECT_EQ(sqmleError<EAlreadyConnected>([&] { Meter.Connect(); }), "Already connected.");
}

TEST_F(SqmLe, ReadWithoutConnectionSendsNothing)
{
    start();
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);

    Meter.Connect();
    Meter.ReadUnitData();
    Meter.ReadUnitInfo();
    Meter.Disconnect();
    // A second Disconnect must do nothing rather than throw.
    Meter.Disconnect();
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitInfo(); }), Dropped);
    // The replies of the earlier successful reads are gone after the failed ones, so an old
    // reading cannot be mistaken for a new one.
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.UnitInfo, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
    // Only the two requests made while connected arrived; the three failed reads sent nothing.
    EXPECT_EQ(Simulator->received(), "rxix");

    TestMeter neverConnected;
    EXPECT_NO_THROW(neverConnected.Disconnect());
}

TEST_F(SqmLe, MeterThatClosedAfterConnectIsFoundDropped)
{
    // The meter closes only once Connect has returned: the system completes
    // the connection before the listener takes it.
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
    Meter.pointAt(listener.local_endpoint().port(), 2000);
    Meter.Connect();
    listener.accept().close();
    // Gives the close time to reach the meter's side before the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);
}

TEST_F(SqmLe, ResetSeenBeforeARequestIsADroppedConnection)
{
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
    Meter.pointAt(listener.local_endpoint().port(), 2000);
    Meter.Connect();
    auto accepted = listener.accept();
    // The peer's remote port is the meter's local one. It has to be read before the close, after
    // which the socket no longer has an endpoint.
    const unsigned short meterSide = accepted.remote_endpoint().port();
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    accepted.set_option(asio::socket_base::linger(true, 0));
    accepted.close();
    // The reset must have arrived before the request; otherwise the error could come up during the
    // read, which gives a different message.
    ASSERT_TRUE(eventually([&] { return !establishedFrom(meterSide); }));

    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
}

// The window keeps one meter object for all readings of continuous reading:
// whatever a faulty reading left behind (a second reply, half a line) must
// not reach the next one.
TEST_F(SqmLe, OneMeterServesCleanReadingsAfterFaultyOnes)
{
    // FaultOn names the request that the fault strikes, and an empty one lets it strike both. An
    // empty Error marks the case whose faulty reading still completes.
    const struct {
        const char* Name;
        Fault MeterFault;
        const char* FaultOn;
        std::string Error;
    } cases[] = {
        // The second copy of the unit information is taken as the reading
        // reply, which has no temperature.
        {"extra bytes", Fault::ExtraBytes, "ix", "'' is not a valid floating point value"},
        {"extra bytes on both", Fault::ExtraBytes, "", "'' is not a valid floating point value"},
        // A whole reading, with a second one left waiting after it.
        {"extra reading", Fault::ExtraBytes, "rx", ""},
        {"half a line", Fault::HalfLine, "ix", ReadTimedOut},
        {"half a reading", Fault::HalfLine, "rx", ReadTimedOut},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        start({}, 400);
        TReading clean;
        // Shows that the meter reads properly before the fault, so a later failure can be put down
        // to what the fault left behind.
        TakeReading(Meter, clean);
        ASSERT_EQ(clean.Stage, TReadingStage::Complete);

        MeterSettings faulty = withFault(testCase.MeterFault);
        faulty.FaultRequest = testCase.FaultOn;
        Simulator->setSettings(faulty);
        TReading faultyReading;
        if (testCase.Error.empty()) {
            TakeReading(Meter, faultyReading);
            EXPECT_EQ(faultyReading.UnitData, ReadingLine);
        } else {
            // Exception is the common base needed here, as some cases end in a conversion error
            // and others in a meter error.
            EXPECT_EQ(sqmleError<Exception>([&] { TakeReading(Meter, faultyReading); }),
                      testCase.Error);
            EXPECT_NE(faultyReading.Stage, TReadingStage::Complete);
        }

        Simulator->setSettings({});
        // Twice, so that something left over which only shows up one reading later is found as
        // well.
        for (int again = 0; again < 2; ++again) {
            TReading next;
            TakeReading(Meter, next);
            EXPECT_EQ(next.Stage, TReadingStage::Complete);
            EXPECT_EQ(next.UnitInfo, InfoLine);
            EXPECT_EQ(next.UnitData, ReadingLine);
            EXPECT_DOUBLE_EQ(next.Brightness, 21.5);
            EXPECT_DOUBLE_EQ(next.Temperature, 12.3);
        }
        // One clean, one faulty and two later readings make four connections. With a new
        // connection for each reading, bytes left in the old one cannot reach the next.
        EXPECT_EQ(Simulator->connections(), 4);
    }
}

TEST_F(SqmLe, MeterClosingDuringTheReadPassesTheSocketLayersError)
{
    start(withFault(Fault::Drop));
    Meter.Connect();
    // The first read meets the close while waiting and passes the socket layer's error on; the
    // next one finds the connection already gone and reports it as dropped.
    EXPECT_EQ(sqmleError<EConnClosedGracefully>([&] { Meter.ReadUnitInfo(); }),
              "Connection Closed Gracefully.");
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), Dropped);

    // Closing after half a line is the same to the reader.
    OneShotServer halfThenClose(ReadingLine.substr(0, 20), true, 2);
    TestMeter other;
    other.pointAt(halfThenClose.port(), 2000);
    other.Connect();
    EXPECT_EQ(sqmleError<EConnClosedGracefully>([&] { other.ReadUnitData(); }),
              "Connection Closed Gracefully.");
}

struct TimedOutCase {
    const char* Name;
    Fault MeterFault;
};

// The second base supplies GetParam while the fixture's meter and simulator are inherited
// unchanged.
class SqmLeTimedOut : public SqmLe, public ::testing::WithParamInterface<TimedOutCase> {};

TEST_P(SqmLeTimedOut, NoCompleteLineWithinTimeoutMsClearsTheReading)
{
    start({}, 500);
    Meter.Connect();
    // A good reading comes first, so there is a reply and a timestamp for the time-out to clear.
    Meter.ReadUnitData();
    ASSERT_NE(Meter.GetTimestamp(), 0);

    // Changes the running simulator, so the fault strikes on the connection that is already open.
    Simulator->setSettings(withFault(GetParam().MeterFault));
    const auto started = Clock::now();
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), ReadTimedOut);
    EXPECT_GE(msSince(started), 450);
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
    // Another time-out rather than a dropped connection: running out of time does not close the
    // connection.
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitInfo(); }), ReadTimedOut);
    EXPECT_EQ(Meter.UnitInfo, "");
}

// The last argument names each instance after its fault. GoogleTest needs these names to be unique
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, SqmLeTimedOut,
                         ::testing::Values(TimedOutCase{"Silence", Fault::Silence},
                                           TimedOutCase{"HalfLine", Fault::HalfLine}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(SqmLe, BareLineEndIsNoReading)
{
    start(withFault(Fault::BareLineEnd));
    Meter.Connect();
    // An empty line is a complete line, so this ends at once with its own message instead of a
    // time-out, and the connection stays usable for the next request.
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), NoReading);
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitInfo(); }), NoReading);
}

TEST_F(SqmLe, ResetDuringTheReadEndsWithTheSocketErrorNumber)
{
    start(withFault(Fault::Reset));
    Meter.Connect();
    // A reset during the read becomes a meter error with the number appended, unlike an orderly
    // close, which passes as EConnClosedGracefully.
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }),
              NoReading + "\nSocket error " + std::to_string(ECONNRESET));
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
}

TEST_F(SqmLe, OverlongLinePassesTheSocketLayersError)
{
    start(withFault(Fault::LongLine));
    Meter.Connect();
    // Passed on unchanged, without the meter's prefix, and no part of the line is stored.
    EXPECT_EQ(sqmleError<EMaxLineLength>([&] { Meter.ReadUnitData(); }),
              "Max line length exceeded.");
    EXPECT_EQ(Meter.UnitData, "");
}

TEST_F(SqmLe, GarbageIsStoredAndFoundOutByTheAccessors)
{
    start(withFault(Fault::Garbage));
    Meter.Connect();
    Meter.ReadUnitData();
    // Reading checks only that a line came in, not what it says; the conversion in the accessor is
    // the first to object.
    EXPECT_EQ(Meter.UnitData.size(), ReadingLine.size());
    EXPECT_THROW(Meter.GetMagReading(), EConvertError);
}

TEST_F(SqmLe, EachWaitForBytesHasItsOwnTimeout)
{
    // Two pieces 300 ms apart, each wait at most 500 ms: the line comes in.
    MeterSettings split = withFault(Fault::SplitReply);
    // Delay and gap add up to 600 ms, more than the 500 ms time-out, so the read succeeds only if
    // the wait starts anew with the first piece. The total is still below the 1000 ms allowed for
    // the whole line.
    split.SplitGapMs = 300;
    split.DelayMs = 300;
    start(split, 500);
    Meter.Connect();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, ReadingLine);

    // Now a single wait outlasts 500 ms.
    split.SplitGapMs = 900;
    Simulator->setSettings(split);
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), ReadTimedOut);
}

// A meter that sends a byte now and then never lets a wait for bytes run
// out; the whole line must still be in within twice the time-out.
TEST_F(SqmLe, TricklingMeterIsCutOffAtTwiceTheTimeout)
{
    // 57 bytes 150 ms apart would take 8.5 s; each wait is at most 500 ms.
    MeterSettings trickle = withFault(Fault::Trickle);
    // Well under the 500 ms allowed for one wait, so only the bound of 1000 ms on the whole line
    // can end this read.
    trickle.SplitGapMs = 150;
    start(trickle, 500);
    Meter.Connect();
    const auto started = Clock::now();
    EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), ReadTimedOut);
    // Lies below the 8.5 s that the full line would take, so a read that merely waited for the end
    // cannot pass.
    EXPECT_LT(msSince(started), 5000);
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0);
}

// The bound counts from the request, not from the connection.
TEST_F(SqmLe, WholeLineBoundStartsWithTheRequest)
{
    start({}, 250);
    Meter.Connect();
    // Longer than twice the 250 ms time-out, so a bound counted from Connect would have run out
    // before the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.UnitInfo, InfoLine);
}

// The socket layer's "no limit" is not the meter's: a meter whose time-out
// was never set still gives up, after 5000 ms.
TEST_F(SqmLe, TimeoutOfZeroOrLessIsFiveSeconds)
{
    for (const int timeoutMs : {0, -1}) {
        SCOPED_TRACE(timeoutMs);
        MeterSettings slow;
        // A time-out of zero taken literally would expire before this answer; the silent meter
        // further on shows that the wait is not endless either.
        slow.DelayMs = 700;
        start(slow, timeoutMs);
        Meter.Connect();
        Meter.ReadUnitInfo();
        EXPECT_EQ(Meter.UnitInfo, InfoLine);

        Simulator->setSettings(withFault(Fault::Silence));
        const auto started = Clock::now();
        EXPECT_EQ(sqmleError<ESqm>([&] { Meter.ReadUnitData(); }), ReadTimedOut);
        const auto elapsed = msSince(started);
        EXPECT_GE(elapsed, 4900);
        EXPECT_LT(elapsed, 15000);
        // The next round connects the same Meter, which would throw EAlreadyConnected if it were
        // still connected.
        Meter.Disconnect();
    }
}

TEST_F(SqmLe, IPv6AddressIsReached)
{
    // The simulator is built by hand because start offers no way to choose the address it listens
    // on.
    sqmsim::LeOptions options;
    options.BindAddress = "::1";
    Simulator = std::make_unique<LeSimulator>(MeterSettings{}, options);
    Meter.pointAt(Simulator->tcpPort(), 2000);
    // Has to follow pointAt, which sets the host to 127.0.0.1.
    Meter.Host = "::1";
    Meter.Connect();
    Meter.ReadUnitInfo();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitInfo, InfoLine);
    EXPECT_EQ(Meter.UnitData, ReadingLine);
}

// A name that resolves to an IPv6 address only, from a hosts file of the
// test's own.
TEST_F(SqmLe, NameWithOnlyAnIPv6AddressIsReached)
{
    if (!onlyLoopbackUp())
        GTEST_SKIP() << "binds a name server port: only inside the tests' network namespace";
    // Simulator and meter are both created inside the function, so they run within the sandbox and
    // its hosts file. The function reports by text, and an empty one means success.
    const auto result =
        inResolverSandbox("127.0.0.1 localhost\n::1 meter6.lumivar-test\n", []() -> std::string {
            sqmsim::LeOptions options;
            options.BindAddress = "::1";
            LeSimulator simulator(MeterSettings{}, options);
            TestMeter meter;
            meter.pointAt(simulator.tcpPort(), 2000);
            meter.Host = "meter6.lumivar-test";
            try {
                meter.Connect();
                meter.ReadUnitInfo();
            } catch (const std::exception& error) {
                return error.what();
            }
            return meter.UnitInfo == InfoLine ? "" : "reply " + meter.UnitInfo;
        });
    // No result means that the sandbox could not be set up, which says nothing about the meter, so
    // the test is skipped.
    if (!result)
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    EXPECT_EQ(result->Failure, "");
    // Shows that the address came from the hosts file and not from a name server.
    EXPECT_FALSE(result->ServerAsked) << "the hosts file had the name";
}

// A name server that does not answer holds the look-up for the time-out, not
// for the system resolver's own (here half a minute).
TEST_F(SqmLe, NameLookUpIsBoundedByTheTimeout)
{
    if (!onlyLoopbackUp())
        GTEST_SKIP() << "binds a name server port: only inside the tests' network namespace";
    const auto result = inResolverSandbox("127.0.0.1 localhost\n", []() -> std::string {
        TestMeter meter;
        meter.Host = "meter.lumivar-test";
        meter.TcpPort = 10001;
        meter.TimeoutMs = 500;
        const auto started = Clock::now();
        try {
            meter.Connect();
            return "connected";
        } catch (const ESocketError& error) {
            // The limit is far above the 500 ms time-out but well below the resolver's own half
            // minute, so it tells the two apart even on a slow machine.
            if (msSince(started) >= 5000)
                return "the look-up took " + std::to_string(msSince(started)) + " ms";
            // A look-up that ran out of time must be reported as a temporary failure, not as a
            // name that does not exist.
            if (error.ErrorCode() != asio::error::host_not_found_try_again)
                return std::string("another error: ") + error.what();
            return "";
        } catch (const std::exception& error) {
            return std::string("an error of another kind: ") + error.what();
        }
    });
    if (!result)
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    EXPECT_EQ(result->Failure, "");
    // Without this the test could pass on a look-up that failed early for another reason.
    EXPECT_TRUE(result->ServerAsked) << "the look-up never reached the name server";
}

TEST_F(SqmLe, ReadUnitInfoKeepsTheTimestamp)
{
    start();
    Meter.Connect();
    Meter.ReadUnitData();
    const double stamp = Meter.GetTimestamp();
    ASSERT_NE(stamp, 0);
    // Only a reading sets the timestamp; unit information fetched afterwards must leave it alone.
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.GetTimestamp(), stamp);
}

TEST_F(SqmLe, EveryReadingOpensANewConnection)
{
    start();
    for (int i = 0; i < 3; ++i) {
        Meter.Connect();
        Meter.ReadUnitInfo();
        Meter.ReadUnitData();
        Meter.Disconnect();
    }
    // Each round of Connect and Disconnect counts once, while the two requests inside it share one
    // connection.
    EXPECT_EQ(Simulator->connections(), 3);
    EXPECT_EQ(Meter.UnitData, ReadingLine);
}

// Whatever a peer sends, the read ends in a reply or in one of the errors
// named, within the time-outs.
TEST_F(SqmLe, AnyBytesFromThePeerEndInAReplyOrANamedError)
{
    // The fixed seed gives the same bytes in every run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string bytes(random() % 300, '\0');
        // About one byte in four is a line feed, so many lines are short or empty.
        for (auto& byte : bytes)
            byte = static_cast<char>(random() % 4 == 0 ? '\n' : random() % 256);
        // Every fifth round sends 17000 to 21999 characters without a line end instead.
        if (round % 5 == 0)
            bytes.assign(17000 + random() % 5000, 'x');
        OneShotServer peer(bytes, round % 2 == 0, 2);
        TestMeter meter;
        // A short time-out keeps the 40 rounds quick, as those without a line end may have to wait
        // it out.
        meter.pointAt(peer.port(), 200);
        meter.Connect();
        try {
            meter.ReadUnitData();
            // A reply that is accepted must respect the line limit. The two empty handlers below
            // accept the named errors, and anything else that is thrown fails the test.
            EXPECT_LE(meter.UnitData.size(), TTcpClient::MaxLineLength);
        } catch (const ESqm&) {
        } catch (const ESocket&) {
        }
    }
}

} // namespace
