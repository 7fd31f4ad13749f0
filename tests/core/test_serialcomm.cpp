/*
 * Drives the serial channel over a fake device that writes down each call made to it, so a test
 * can compare the exact order of device calls and the text of an error. One shared record links
 * the two sides: the tests set failures, input and a write limit on it and read the calls back
 * from it. The usual path is to set port and rate, open, clear the record and then act, which
 * leaves just the calls of interest. The last tests need no channel and check the error prefix and
 * the path made from a port name.
 */
#include "serial/SerialComm.h"
#include "tests/support/FakeSerialDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class SerialCommFake : public testing::Test {
protected:
    // Must stay declared before Comm, whose initialiser hands this record to the fake device:
    // members are initialised in the order of declaration.
    std::shared_ptr<FakeSerialRecord> Record = std::make_shared<FakeSerialRecord>();
    TSerialComm Comm{makeFakeSerialDevice(Record)};

    void configure(const std::string& port, int rate = 115200)
    {
        Comm.Port = port;
        Comm.Rate = rate;
    }

    // Turns the outcome of Open into text, so that one comparison checks both whether it failed
    // and with which message.
    std::string openError()
    {
        try {
            Comm.Open();
        } catch (const ESerial& error) {
            return error.Message();
        }
        return "no error";
    }
};

// The calls of a complete open of COM3 at 115200. The test of failing steps compares against the
// first few of them.
const std::string openedCalls[] = {"open /dev/ttyS2", "setEventMask 0", "setTimeouts 500 5000 5000",
                                   "configure 115200 8 0 0"};

TEST_F(SerialCommFake, OpenRunsEveryStepInOrder)
{
    configure("COM3");
    Comm.Open();
    EXPECT_TRUE(Comm.IsOpen());
    EXPECT_EQ(Record->Calls, Calls(std::begin(openedCalls), std::end(openedCalls)));
}

TEST_F(SerialCommFake, FailedStepClosesTheHandleAndNamesItself)
{
    struct Case {
        bool FakeSerialRecord::*step;
        const char* detail;
        // Counts the failing call too: 2 stands for the open and the setEventMask that failed.
        std::size_t callsBeforeClose;
    };
    for (const Case& c : {Case{&FakeSerialRecord::FailEventMask, "Failed to set event mask", 2},
                          Case{&FakeSerialRecord::FailTimeouts, "Failed to set timeouts", 3},
                          Case{&FakeSerialRecord::FailConfigure, "Failed to configure port", 4}}) {
        Record->Calls.clear();
        // The record lasts through the rounds, so a switch left on would make the next round stop
        // at the earlier step.
        Record->FailEventMask = Record->FailTimeouts = Record->FailConfigure = false;
        (*Record).*c.step = true;
        configure("COM3");
        EXPECT_EQ(openError(), std::string("Serial communication error: ") + c.detail);
        EXPECT_FALSE(Comm.IsOpen()) << c.detail;
        // For the timeouts step this takes open, setEventMask and setTimeouts. The close of handle
        // 7 must follow at once, with no configure in between.
        Calls expected(std::begin(openedCalls), std::begin(openedCalls) + c.callsBeforeClose);
        expected.push_back("close 7");
        EXPECT_EQ(Record->Calls, expected);
    }
}

TEST_F(SerialCommFake, FailedOpenNamesThePortWithoutThePath)
{
    Record->FailOpen = true;
    configure("COM10");
    // The message keeps the name the user configured, COM10, although the device was asked for
    // /dev/ttyS9.
    EXPECT_EQ(openError(), "Serial communication error: Failed to open port COM10");
    EXPECT_FALSE(Comm.IsOpen());
    // Nothing to close: the device gave no handle.
    EXPECT_EQ(Record->Calls, Calls{"open /dev/ttyS9"});

    Record->Calls.clear();
    configure("/dev/ttyUSB0");
    EXPECT_EQ(openError(), "Serial communication error: Failed to open port /dev/ttyUSB0");
    EXPECT_EQ(Record->Calls, Calls{"open /dev/ttyUSB0"});
}

TEST_F(SerialCommFake, NotConfiguredMakesNoCall)
{
    // An empty port or a rate of 0 is enough by itself to count as not configured.
    for (const auto& [port, rate] : {std::pair{"", 115200}, std::pair{"COM1", 0}}) {
        configure(port, rate);
        EXPECT_EQ(openError(), "Serial communication error: No serial port is configured");
        EXPECT_FALSE(Comm.IsOpen());
    }
    EXPECT_TRUE(Record->Calls.empty());
}

TEST_F(SerialCommFake, OpenTwiceKeepsThePortOpenAndUsable)
{
    configure("COM3");
    Comm.Open();
    // Without this the calls of the first open would hide whether the refused second one reached
    // the device.
    Record->Calls.clear();
    EXPECT_EQ(openError(), "Serial communication error: Serial port is already open");
    EXPECT_TRUE(Comm.IsOpen());
    Comm.Write("rx", 2);
    EXPECT_EQ(Record->Calls, Calls{"write rx"});
}

TEST_F(SerialCommFake, CloseTwiceClosesOnce)
{
    configure("COM3");
    Comm.Open();
    Record->Calls.clear();
    Comm.Close();
    Comm.Close();
    EXPECT_FALSE(Comm.IsOpen());
    EXPECT_EQ(Record->Calls, Calls{"close 7"});
}

TEST(SerialCommLife, DestroyingClosesAnOpenPortOnce)
{
    auto record = std::make_shared<FakeSerialRecord>();
    {
        TSerialComm comm(makeFakeSerialDevice(record));
        comm.Port = "COM1";
        comm.Rate = 9600;
        comm.Open();
        record->Calls.clear();
    }
    EXPECT_EQ(record->Calls, Calls{"close 7"});
    record->Calls.clear();
    {
        // Destroyed without having been opened, so there is no handle to close.
        TSerialComm closed(makeFakeSerialDevice(record));
    }
    EXPECT_TRUE(record->Calls.empty());
}

TEST_F(SerialCommFake, ClosedChannelReadsAndWritesNothing)
{
    char buffer[8];
    EXPECT_EQ(Comm.Read(buffer, 8), 0);
    Comm.PurgeInput();
    // Writing nothing succeeds on a closed channel, as 0 bytes sent is the number asked for. Two
    // bytes with 0 sent is a mismatch and throws.
    Comm.Write("", 0);
    try {
        Comm.Write("rx", 2);
        ADD_FAILURE() << "no error";
    } catch (const ESerial& error) {
        EXPECT_EQ(error.Message(), "Serial communication error: Wrong number of bytes sent: 0");
    }
    EXPECT_TRUE(Record->Calls.empty());
}

TEST_F(SerialCommFake, ShortWriteThrowsAndStaysOpen)
{
    configure("COM3");
    Comm.Open();
    // The fake takes one byte of the two. The channel reports the shortfall but leaves closing to
    // its caller.
    Record->WriteLimit = 1;
    try {
        Comm.Write("rx", 2);
        ADD_FAILURE() << "no error";
    } catch (const ESerial& error) {
        EXPECT_EQ(error.Message(), "Serial communication error: Wrong number of bytes sent: 1");
    }
    EXPECT_TRUE(Comm.IsOpen());
}

TEST_F(SerialCommFake, ReadHandsOnWhatTheDeviceGave)
{
    configure("COM3");
    Comm.Open();
    Record->Input = "r, 21.50m";
    char buffer[57];
    EXPECT_EQ(Comm.Read(buffer, 57), 9);
    // Read gives a count and the test relies on no closing zero, so the text is built from the 9
    // bytes read.
    EXPECT_EQ(std::string(buffer, 9), "r, 21.50m");
    EXPECT_EQ(Record->Calls.back(), "read 57");
}

TEST_F(SerialCommFake, LineSettingsReachTheDevice)
{
    struct Case {
        int rate, dataBits, parity, stopBits;
        const char* call;
    };
    // The recorded call lists rate, data bits, parity and stop bits. Parity runs none 0, odd 1,
    // even 2, mark 3, space 4, and stop bits run one 0, one and a half 1, two 2.
    for (const Case& c : {Case{115200, 8, ParityNone, StopBitsOne, "configure 115200 8 0 0"},
                          Case{9600, 7, ParityEven, StopBitsTwo, "configure 9600 7 2 2"},
                          Case{4800, 8, ParityOdd, StopBitsOne, "configure 4800 8 1 0"},
                          Case{2400, 8, ParityMark, StopBitsOne, "configure 2400 8 3 0"},
                          Case{1200, 5, ParitySpace, StopBitsOneAndHalf, "configure 1200 5 4 1"}}) {
        Comm.Port = "COM2";
        Comm.Rate = c.rate;
        Comm.DataBits = c.dataBits;
        Comm.Parity = c.parity;
        Comm.StopBits = c.stopBits;
        Comm.Open();
        EXPECT_EQ(Record->Calls.back(), c.call);
        // Needed before the next round, since opening an open channel throws.
        Comm.Close();
    }
}

TEST_F(SerialCommFake, FailedPurgeIsOnlyReported)
{
    configure("COM3");
    Comm.Open();
    Record->PurgeError = 5;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Comm.PurgeInput());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM error 5\n");
    EXPECT_TRUE(Comm.IsOpen());

    Record->PurgeError = 0;
    testing::internal::CaptureStderr();
    Comm.PurgeInput();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SerialCommErrors, CarryThePrefix)
{
    EXPECT_EQ(ESerial("x").Message(), "Serial communication error: x");
    EXPECT_EQ(ESerial(std::string("Failed to open port COM3")).Message(),
              "Serial communication error: Failed to open port COM3");
    // Looks at the error through its base class, as a general handler would; the const reference
    // keeps the temporary alive.
    const Exception& base = ESerial("");
    EXPECT_STREQ(base.what(), "Serial communication error: ");
}

TEST(SerialDevicePath, FromPortName)
{
    struct Case {
        const char* port;
        const char* path;
    };
    // COM numbers start at 1 and the device's at 0, so COM10 becomes ttyS9; case does not matter.
    // Paths under /dev pass unchanged, and any other name in the list gives an empty path.
    for (const Case& c :
         {Case{"COM1", "/dev/ttyS0"}, Case{"COM10", "/dev/ttyS9"}, Case{"com3", "/dev/ttyS2"},
          Case{"/dev/ttyUSB0", "/dev/ttyUSB0"}, Case{"/dev/pts/7", "/dev/pts/7"}, Case{"COM0", ""},
          Case{"COM", ""}, Case{"COM3x", ""}, Case{"COM-1", ""}, Case{"LPT1", ""},
          Case{"ttyUSB0", ""}, Case{"", ""}})
        EXPECT_EQ(serialDevicePath(c.port), c.path) << c.port;
}

} // namespace
