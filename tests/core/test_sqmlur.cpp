// The USB and RS-232 meter over a pseudo-terminal played by the simulator, and
// over a fake device where a real line cannot show the case.
#include "meters/Dm_SQMLUR.h"
#include "tests/support/Errors.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/Faults.h"
#include "tests/support/Stopwatch.h"
#include "tools/sqm-sim/LuSimulator.h"
#include "tools/sqm-sim/SimMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string prefix = "Sky Quality Meter communication error: ";
// The tests compare whole messages, so the line break at the end counts. The message for a dropped
// connection has none at its end.
const std::string noReply = prefix + "SQM-LU/R did not return the requested reading.\n";
const std::string dropped = prefix + "SQM-LU/R connection has been dropped.\nPlease try again.";

// A meter whose stored replies the test can see whole.
class TOpenSqmLur : public TDmSQMLUR {
public:
    using TDmSQMLUR::TDmSQMLUR;
    using TDmSQMLUR::UnitData;
    using TDmSQMLUR::UnitInfo;
};

class SqmLurLine : public testing::Test {
protected:
    // Only the port is set here. Each test connects by itself, so it can first prepare the
    // simulator or try the meter unconnected.
    void SetUp() override { Meter.SetPort(Simulator.devicePath()); }

    // The simulator is declared before the meter and so destroyed after it: the meter closes its
    // port while the other end of the line still exists.
    sqmsim::LuSimulator Simulator;
    TOpenSqmLur Meter;
};

TEST(SqmLurSettings, NewMeterRunsTheMeterLine)
{
    TDmSQMLUR meter;
    EXPECT_EQ(meter.GetPort(), "");
    EXPECT_EQ(meter.GetRate(), 115200);
    EXPECT_EQ(meter.GetDataBits(), 8);
    EXPECT_EQ(meter.GetParity(), 0);
    EXPECT_EQ(meter.GetStopBits(), 0);
    EXPECT_EQ(meter.GetTimestamp(), 0.0);
    EXPECT_FALSE(meter.Comm->IsOpen());

    // The setters hand their values straight to the channel, so the settings are in place there
    // before any connection is made.
    meter.SetPort("COM4");
    meter.SetRate(9600);
    meter.SetDataBits(7);
    meter.SetParity(2);
    meter.SetStopBits(2);
    EXPECT_EQ(meter.Comm->Port, "COM4");
    EXPECT_EQ(meter.Comm->Rate, 9600);
    EXPECT_EQ(meter.Comm->DataBits, 7);
    EXPECT_EQ(meter.Comm->Parity, 2);
    EXPECT_EQ(meter.Comm->StopBits, 2);
}

TEST(SqmLurSettings, OnlyAPortNameGivesTheMeterLine)
{
    auto record = std::make_shared<FakeSerialRecord>();
    TDmSQMLUR meter(makeFakeSerialDevice(record));
    meter.SetPort("COM5");
    meter.Connect();
    // The line is configured as the last step of connecting, with the defaults of a new meter. The
    // port name is translated on opening: COM ports count from 1 and ttyS devices from 0, so COM5
    // becomes /dev/ttyS4.
    EXPECT_EQ(record->Calls.back(), "configure 115200 8 0 0");
    EXPECT_EQ(record->Calls.front(), "open /dev/ttyS4");
}

TEST(SqmLurConnect, FailuresCarryTheChannelsMessage)
{
    TDmSQMLUR meter;
    // The meter wraps the channel's error: its own text comes first and the channel's message
    // follows on the next line. Callers thus see an ESqm whether the port is not set or cannot be
    // opened.
    EXPECT_EQ(errorOf<ESqm>([&] { meter.Connect(); }),
              prefix + "Could not connect with SQM-LU/R.\n"
                       "Serial communication error: No serial port is configured");
    meter.SetPort("/dev/lumivar-no-such-port");
    EXPECT_EQ(errorOf<ESqm>([&] { meter.Connect(); }),
              prefix + "Could not connect with SQM-LU/R.\n"
                       "Serial communication error: Failed to open port /dev/lumivar-no-such-port");
    EXPECT_FALSE(meter.Comm->IsOpen());
}

TEST_F(SqmLurLine, ConnectTwiceKeepsTheLineOpen)
{
    Meter.Connect();
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.Connect(); }),
              prefix + "Could not connect with SQM-LU/R.\n"
                       "Serial communication error: Serial port is already open");
    EXPECT_TRUE(Meter.Comm->IsOpen());
    // A reading after the refused second attempt shows that the first connection still works, not
    // merely that the port counts as open.
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.GetSerialNum(), "00003911");
}

TEST_F(SqmLurLine, ReadingBeforeConnectSendsNothing)
{
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.ReadUnitData(); }), dropped);
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.ReadUnitInfo(); }), dropped);
    Meter.Connect();
    Meter.Disconnect();
    // Disconnecting a meter that is already disconnected does nothing, so callers need not track
    // the state.
    Meter.Disconnect();
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.ReadUnitData(); }), dropped);
    EXPECT_EQ(Meter.GetTimestamp(), 0.0);
    EXPECT_EQ(Meter.GetModelNum(), "");
    EXPECT_EQ(Simulator.received(), "");
}

TEST_F(SqmLurLine, WholeRepliesAreStoredAsTheyCame)
{
    sqmsim::MeterSettings settings;
    // These values differ from the simulator's defaults, such as 21.5 for the brightness and 3911
    // for the serial number, so a default cannot pass for a value that was read.
    settings.Brightness = 18.25;
    settings.Temperature = -3.5;
    settings.Serial = 1234;
    Simulator.setSettings(settings);
    Meter.Connect();

    const auto start = Clock::now();
    // The time stamp must fall between two clock readings taken around the exchange, which avoids
    // any guess at how long the exchange takes.
    const TDateTime before = currentDateTime();
    Meter.ReadUnitInfo();
    Meter.ReadUnitData();
    const TDateTime after = currentDateTime();
    // Both reads ended with their last byte, not half a second after it.
    EXPECT_LT(secondsSince(start), 0.4);

    EXPECT_EQ(Meter.GetSerialNum(), "00001234");
    EXPECT_EQ(Meter.GetModelNum(), "00000003");
    EXPECT_DOUBLE_EQ(Meter.GetMagReading(), 18.25);
    EXPECT_DOUBLE_EQ(Meter.GetTempReading(), -3.5);
    EXPECT_GE(Meter.GetTimestamp(), before);
    EXPECT_LE(Meter.GetTimestamp(), after);
    // Both requests arrive back to back, with no line end or other separator between them.
    EXPECT_EQ(Simulator.received(), "ixrx");

    // The stored replies are the meter's bytes, line end included.
    EXPECT_EQ(Meter.UnitData, sqmsim::readingReply(settings));
    // The 57 bytes are 55 of text and the two of the line end. The read asks for just this many,
    // which lets it end without waiting for more.
    EXPECT_EQ(Meter.UnitData.size(), 57u);
    EXPECT_EQ(Meter.UnitData.substr(55), "\r\n");
    EXPECT_EQ(Meter.UnitInfo, sqmsim::unitInfoReply(settings));

    // Reading the unit information again leaves the time of the reading.
    const TDateTime stamp = Meter.GetTimestamp();
    Meter.ReadUnitInfo();
    EXPECT_EQ(Meter.GetTimestamp(), stamp);
}

TEST_F(SqmLurLine, ShortReplyIsStoredAsFarAsItCame)
{
    Simulator.setSettings(withFault(sqmsim::Fault::HalfLine));
    Meter.Connect();
    const auto start = Clock::now();
    Meter.ReadUnitData();
    // The read waited half a second after the last byte for more.
    EXPECT_GE(secondsSince(start), 0.45);
    // Half of the 57 bytes, rounded down, is 28. That much holds the brightness but not the
    // temperature.
    EXPECT_EQ(Meter.UnitData, sqmsim::readingReply({}).substr(0, 28));
    EXPECT_GT(Meter.GetTimestamp(), 0.0);
    EXPECT_DOUBLE_EQ(Meter.GetMagReading(), 21.5);
    // A short reply is no error for the reading itself. The getters convert the stored text when
    // they are called, so only the one whose field is missing throws.
    EXPECT_THROW(Meter.GetTempReading(), EConvertError);
}

TEST_F(SqmLurLine, RawExchangeGivesTheLineAsItCame)
{
    sqmsim::MeterSettings settings;
    settings.Brightness = 18.25;
    settings.Serial = 1234;
    Simulator.setSettings(settings);
    Meter.Connect();
    EXPECT_EQ(Meter.ExchangeRaw("rx"), sqmsim::readingReply(settings));
    EXPECT_EQ(Meter.ExchangeRaw("ix"), sqmsim::unitInfoReply(settings));
    EXPECT_EQ(Meter.ExchangeRaw("cx"), sqmsim::calibrationReply(settings));
}

// What a raw exchange gives is passed on to programs that wait for the
// meter's line: a reply that is not a whole line is none.
TEST_F(SqmLurLine, RawExchangeWithoutAWholeLineIsNoReply)
{
    struct Case {
        const char* Name;
        sqmsim::Fault Fault;
    };
    for (const Case& c : {Case{"half a line", sqmsim::Fault::HalfLine},
                          Case{"a line end alone", sqmsim::Fault::BareLineEnd},
                          Case{"no line end", sqmsim::Fault::Garbage}}) {
        SCOPED_TRACE(c.Name);
        sqmsim::MeterSettings settings = withFault(c.Fault);
        // The fault applies to one reply only, so the second exchange in each round gets a whole
        // line over the same connection.
        settings.FaultCount = 1;
        Simulator.setSettings(settings);
        Meter.Connect();
        EXPECT_EQ(errorOf<ESqm>([&] { Meter.ExchangeRaw("rx"); }), noReply);
        // The meter's next line is whole again.
        EXPECT_EQ(Meter.ExchangeRaw("rx"), sqmsim::readingReply({}));
        // Without this the next round would fail on connecting, because the port would still be
        // open.
        Meter.Disconnect();
    }
}

TEST_F(SqmLurLine, ReplyInPiecesCloseTogetherIsWhole)
{
    sqmsim::MeterSettings settings = withFault(sqmsim::Fault::SplitReply);
    // The gap is shorter than the half second that a read waits after the last byte, so the read
    // goes on to the second piece.
    settings.SplitGapMs = 150;
    Simulator.setSettings(settings);
    Meter.Connect();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, sqmsim::readingReply(settings));
}

TEST_F(SqmLurLine, SilentMeterGivesNoReadingAfterFiveSeconds)
{
    Meter.Connect();
    // A good reading comes first, so that there is a stored reply and a time for the failed one to
    // clear. Otherwise the checks for empty values below would prove nothing.
    Meter.ReadUnitData();
    ASSERT_GT(Meter.GetTimestamp(), 0.0);

    Simulator.setSettings(withFault(sqmsim::Fault::Silence));
    const auto start = Clock::now();
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.ReadUnitData(); }), noReply);
    const double took = secondsSince(start);
    // With no byte at all the read gives up after about five seconds, not after the half second
    // that applies once bytes have come. The upper bound is wide to allow for a busy machine.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 30.0);
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0.0);
    // The port stays open for the next attempt.
    EXPECT_TRUE(Meter.Comm->IsOpen());
    EXPECT_EQ(Simulator.received(), "rxrx");
}

TEST_F(SqmLurLine, BytesBeyondTheReplyDoNotReachTheNext)
{
    Simulator.setSettings(withFault(sqmsim::Fault::ExtraBytes));
    Meter.Connect();
    Meter.ReadUnitData();
    // The order matters: each reply is followed by a request of another kind, so a leftover byte
    // would show up at the start of the next stored reply.
    Meter.ReadUnitInfo();
    Meter.ReadUnitData();
    EXPECT_EQ(Meter.UnitData, sqmsim::readingReply({}));
    EXPECT_EQ(Meter.UnitInfo, sqmsim::unitInfoReply({}));
}

TEST_F(SqmLurLine, PortIsRefusedToOthersWhileConnected)
{
    Meter.Connect();
    const std::string refused = prefix +
                                "Could not connect with SQM-LU/R.\n"
                                "Serial communication error: Failed to open port " +
                                Simulator.devicePath();
    TDmSQMLUR second;
    second.SetPort(Simulator.devicePath());
    // The port must be refused to a second meter in the same process as well as to another
    // process. A lock that belongs to the process would stop only the latter, hence both checks.
    EXPECT_EQ(errorOf<ESqm>([&] { second.Connect(); }), refused);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 0 meaning the expected refusal. It leaves by _exit,
    // which runs no destructors, so its copies of the simulator, the meter and the test program's
    // state are not torn down a second time.
    if (child == 0) {
        TDmSQMLUR other;
        other.SetPort(Simulator.devicePath());
        ::_exit(errorOf<ESqm>([&] { other.Connect(); }) == refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another program got the port";

    Meter.Disconnect();
    // The same object that was refused connects once the port is free, so a failed attempt leaves
    // nothing behind that blocks a later one.
    second.Connect();
    second.ReadUnitInfo();
    EXPECT_EQ(second.GetSerialNum(), "00003911");
}

TEST_F(SqmLurLine, MeterHangingUpShowsAsNoReply)
{
    Meter.Connect();
    Meter.ReadUnitInfo();
    Simulator.setSettings(withFault(sqmsim::Fault::HangUp));
    const auto start = Clock::now();
    EXPECT_EQ(errorOf<ESqm>([&] { Meter.ReadUnitData(); }), noReply);
    // This is below the five seconds that a silent meter takes, so the read noticed the hang-up
    // and did not just run out of time.
    EXPECT_LT(secondsSince(start), 4.0);
    try {
        // On the dead line the request itself fails. The error is then the channel's own ESerial,
        // not the ESqm for a missing reply, so callers must expect both types.
        Meter.ReadUnitData();
        ADD_FAILURE() << "the request went out";
    } catch (const ESerial& error) {
        EXPECT_EQ(error.Message(), "Serial communication error: Wrong number of bytes sent: 0");
    }
    EXPECT_EQ(Meter.GetTimestamp(), 0.0);
    Meter.Disconnect();
    EXPECT_FALSE(Meter.Comm->IsOpen());
}

class SqmLurFake : public testing::Test {
protected:
    void SetUp() override
    {
        Meter.SetPort("COM3");
        Meter.Connect();
        // The calls made while connecting are dropped, so the record holds only what the test
        // itself causes.
        Record->Calls.clear();
    }

    // The test and the fake device share this record. It must be declared before the meter, whose
    // initializer already uses it.
    std::shared_ptr<FakeSerialRecord> Record = std::make_shared<FakeSerialRecord>();
    TOpenSqmLur Meter{makeFakeSerialDevice(Record)};
};

TEST_F(SqmLurFake, ExchangePurgesAroundOneRead)
{
    Record->Reply = sqmsim::unitInfoReply({});
    Meter.ReadUnitInfo();
    Record->Reply = sqmsim::readingReply({});
    Meter.ReadUnitData();
    // Each exchange purges before the request, so that old bytes cannot pass for the reply, and
    // again after the read, so that surplus ones are gone. The read sizes are the full lengths of
    // the two replies: 39 for the unit information and 57 for a reading.
    const std::vector<std::string> expected{"purge", "write ix", "read 39", "purge",
                                            "purge", "write rx", "read 57", "purge"};
    EXPECT_EQ(Record->Calls, expected);
    EXPECT_EQ(Meter.UnitInfo, sqmsim::unitInfoReply({}));
}

TEST_F(SqmLurFake, RequestThatDidNotGoOutWholeLeavesAsItIs)
{
    Record->Reply = sqmsim::readingReply({});
    Meter.ReadUnitData();
    // Only the first of the two request bytes gets out. The exchange stops there, with neither a
    // read nor the closing purge, so the write is the last call on record. The earlier reading is
    // gone all the same.
    Record->WriteLimit = 1;
    try {
        Meter.ReadUnitData();
        ADD_FAILURE() << "no error";
    } catch (const ESerial& error) {
        EXPECT_EQ(error.Message(), "Serial communication error: Wrong number of bytes sent: 1");
    }
    EXPECT_EQ(Record->Calls.back(), "write r");
    EXPECT_EQ(Meter.UnitData, "");
    EXPECT_EQ(Meter.GetTimestamp(), 0.0);
}

TEST_F(SqmLurFake, FailedPurgeDoesNotStopTheReading)
{
    Record->Reply = sqmsim::readingReply({});
    Record->PurgeError = 5;
    testing::internal::CaptureStderr();
    Meter.ReadUnitData();
    // One line stands for each of the two purges of an exchange. A purge error is only written to
    // the error stream and does not reach the caller.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM error 5\nCOM error 5\n");
    EXPECT_DOUBLE_EQ(Meter.GetMagReading(), 21.5);
}

TEST(SqmLurLife, DestroyingDisconnectsFirst)
{
    auto record = std::make_shared<FakeSerialRecord>();
    {
        TDmSQMLUR meter(makeFakeSerialDevice(record));
        meter.SetPort("COM1");
        meter.Connect();
        // Clearing the record after connecting leaves only what the destructor does, which is to
        // close the port once.
        record->Calls.clear();
    }
    EXPECT_EQ(record->Calls, std::vector<std::string>{"close 7"});
    {
        // The meter is held by its base type here: disconnecting and destroying must work through
        // that type too, also for a meter that was never connected.
        const std::unique_ptr<TDmSQMBase> meter = std::make_unique<TDmSQMLUR>();
        meter->Disconnect();
    }
}

} // namespace
