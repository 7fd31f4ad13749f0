// The calibration request "cx" on both meters, and in the reading.
#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "reading/MeterAddress.h"
#include "reading/Reading.h"
#include "serial/SerialComm.h"
#include "tests/support/Errors.h"
#include "tests/support/FakeSerialDevice.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using sqmsim::Fault;
using sqmsim::MeterSettings;

const std::string errorPrefix = "Sky Quality Meter communication error: ";
// A real meter's replies: the 56-character form, and the 57-character one of
// other firmware, with a blank before the period.
const std::string calibration56 = "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";
const std::string calibration57 = "c,00000019.69m, 0000300.000s, 023.2C,00000008.71m, 029.3C";

MeterSettings withCalibration(const std::string& reply)
{
    MeterSettings settings;
    settings.CalibrationReplyText = reply;
    return settings;
}

MeterSettings withoutCalibration()
{
    MeterSettings settings;
    settings.AnswersCalibration = false;
    return settings;
}

std::unique_ptr<TDmSQMBase> leMeter(const sqmsim::LeSimulator& simulator, int timeoutMs = 2000)
{
    return MakeMeter(ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())),
                     timeoutMs, 115200);
}

std::unique_ptr<TDmSQMBase> luMeter(const sqmsim::LuSimulator& simulator)
{
    return MakeMeter(ParseMeterAddress(simulator.devicePath()), 0, 115200);
}

TEST(CalibrationLe, BothLengthsAreStoredWithoutTheLineEnd)
{
    for (const std::string& reply : {calibration56, calibration57}) {
        SCOPED_TRACE(reply);
        sqmsim::LeSimulator simulator(withCalibration(reply));
        const auto meter = leMeter(simulator);
        meter->Connect();
        meter->ReadCalibration();
        EXPECT_EQ(meter->GetUnitCalibration(), reply);
        EXPECT_EQ(simulator.received(), "cx");
        meter->Disconnect();
    }
}

TEST(CalibrationLe, FailuresAreThoseOfTheOtherRequests)
{
    {
        sqmsim::LeSimulator simulator(withoutCalibration());
        const auto meter = leMeter(simulator, 300);
        meter->Connect();
        EXPECT_EQ(errorOf<ESqm>([&] { meter->ReadCalibration(); }),
                  errorPrefix +
                      "SQM did not return the requested reading.\nPlease verify that the IP "
                      "address and port number are correct; try increasing the time out "
                      "value.");
        EXPECT_EQ(meter->GetUnitCalibration(), "");
    }
    {
        TDmSQMLE meter;
        EXPECT_EQ(errorOf<ESqm>([&] { meter.ReadCalibration(); }),
                  errorPrefix + "SQM-LE connection has been dropped.\nPlease try again.");
    }
}

class CalibrationLu : public testing::Test {
protected:
    void start(const MeterSettings& settings)
    {
        Simulator = std::make_unique<sqmsim::LuSimulator>(settings);
        Meter = luMeter(*Simulator);
        Meter->Connect();
    }

    std::unique_ptr<sqmsim::LuSimulator> Simulator;
    std::unique_ptr<TDmSQMBase> Meter;
};

TEST_F(CalibrationLu, BothLengthsAreReadUpToTheLineFeed)
{
    for (const std::string& reply : {calibration56, calibration57}) {
        SCOPED_TRACE(reply);
        start(withCalibration(reply));
        Meter->ReadCalibration();
        // As stored by the serial meter: the whole line, line end included.
        EXPECT_EQ(Meter->GetUnitCalibration(), reply + "\r\n");
        Meter->Disconnect();
    }
}

TEST_F(CalibrationLu, BytesAfterTheLineFeedAreNotPartOfTheReply)
{
    MeterSettings settings = withCalibration(calibration56);
    settings.ActiveFault = Fault::ExtraBytes;
    settings.FaultRequest = "cx";
    start(settings);
    Meter->ReadCalibration();
    EXPECT_EQ(Meter->GetUnitCalibration(), calibration56 + "\r\n");
    // And they do not reach the next reply either.
    Meter->ReadUnitInfo();
    EXPECT_EQ(Meter->GetUnitInfo(), "i,00000004,00000003,00000057,00003911\r\n");
}

TEST_F(CalibrationLu, AGapInTheLineEndsTheReadAfterHalfASecond)
{
    const struct {
        int GapMs;
        bool Whole;
    } cases[] = {{150, true}, {1200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.GapMs);
        MeterSettings settings = withCalibration(calibration56);
        settings.ActiveFault = Fault::SplitReply;
        settings.FaultRequest = "cx";
        settings.SplitGapMs = c.GapMs;
        start(settings);
        Meter->ReadCalibration();
        const std::string line = calibration56 + "\r\n";
        if (c.Whole)
            EXPECT_EQ(Meter->GetUnitCalibration(), line);
        else
            EXPECT_EQ(Meter->GetUnitCalibration(), line.substr(0, line.size() / 2));
        Meter->Disconnect();
    }
}

TEST_F(CalibrationLu, ClosedLineSendsNothing)
{
    start(MeterSettings{});
    Meter->Disconnect();
    EXPECT_EQ(errorOf<ESqm>([&] { Meter->ReadCalibration(); }),
              errorPrefix + "SQM-LU/R connection has been dropped.\nPlease try again.");
    EXPECT_EQ(Simulator->received(), "");
}

TEST(CalibrationChannel, ReadLineKeepsTheLineFeedAndLeavesWhatFollows)
{
    const auto record = std::make_shared<FakeSerialRecord>();
    TSerialComm comm(makeFakeSerialDevice(record));
    comm.Port = "/dev/ttyUSB0";
    comm.Rate = 115200;
    comm.Open();
    record->Input = "c,1\r\nnext";
    char buffer[16] = {};
    EXPECT_EQ(comm.ReadLine(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "c,1\r\n");
    EXPECT_EQ(record->Input, "next");
    // The channel's own time-outs are back for the reads after it.
    EXPECT_EQ(record->Calls.back(), "setTimeouts 500 5000 5000");

    // A line longer than the buffer ends at the buffer's end.
    record->Input = "0123456789";
    EXPECT_EQ(comm.ReadLine(buffer, 4), 4);
    EXPECT_EQ(record->Input, "456789");
}

// The reading asks for the calibration last, only when asked to, and a meter
// that does not give it still gives a complete reading.
TEST(CalibrationReading, AskedLastAndNeverFailsTheReading)
{
    const struct {
        const char* What;
        MeterSettings Settings;
        bool Ask;
        std::string Received;
        std::string Calibration;
    } cases[] = {
        {"not asked", withCalibration(calibration56), false, "ixrx", ""},
        {"asked", withCalibration(calibration56), true, "ixrxcx", calibration56},
        {"old firmware", withoutCalibration(), true, "ixrxcx", ""},
        {"not a calibration line", withCalibration("?? unknown request"), true, "ixrxcx", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        sqmsim::LeSimulator simulator(c.Settings);
        const auto meter = leMeter(simulator, 400);
        TReading reading;
        TakeReading(*meter, reading, c.Ask);
        EXPECT_EQ(reading.Stage, TReadingStage::Complete);
        EXPECT_DOUBLE_EQ(reading.Brightness, 21.5);
        EXPECT_EQ(reading.UnitCalibration, c.Calibration);
        EXPECT_EQ(simulator.received(), c.Received);
    }
}

TEST(CalibrationReading, SerialMeterKeepsTheLineEnd)
{
    sqmsim::LuSimulator simulator(withCalibration(calibration57));
    const auto meter = luMeter(simulator);
    TReading reading;
    TakeReading(*meter, reading, true);
    EXPECT_EQ(reading.Stage, TReadingStage::Complete);
    EXPECT_EQ(reading.UnitCalibration, calibration57 + "\r\n");
}

} // namespace
