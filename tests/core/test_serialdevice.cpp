// The system's serial device under the channel, over a real pseudo-terminal
// whose far end the test holds.
#include "platform/LineSpeed.h"
#include "serial/SerialComm.h"
#include "tests/support/Stopwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Comm opens the slave end by its path like a real port, while the test plays the meter by writing
// to the master end.
class SerialDevicePty : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
        // Raw mode passes bytes through unchanged. Without it the terminal would hold input back
        // until a line end, echo it and translate some characters.
        for (const int fd : {Slave, Master}) {
            termios raw{};
            ASSERT_EQ(::tcgetattr(fd, &raw), 0);
            ::cfmakeraw(&raw);
            ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
        }
        char name[128];
        // Asks the master for the path of its slave end, which is the name the channel opens.
        ASSERT_EQ(::ptsname_r(Master, name, sizeof name), 0);
        Path = name;
        Comm.Port = Path;
        Comm.Rate = 115200;
    }

    // Also runs after a test has closed the master itself or SetUp has stopped early, hence the
    // checks for a descriptor below 0.
    void TearDown() override
    {
        Comm.Close();
        closeMaster();
        if (Slave >= 0)
            ::close(Slave);
    }

    void closeMaster()
    {
        if (Master >= 0)
            ::close(Master);
        // Marks the end as closed, so a second call does not close a descriptor number that the
        // system may have given out again.
        Master = -1;
    }

    // A failed ASSERT here returns from this helper and marks the test as failed, but the test
    // itself carries on.
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Makes room for the whole count, then cuts the text to what arrived, so a read that timed out
    // gives a shorter or empty string.
    std::string read(int count)
    {
        std::string buffer(static_cast<std::size_t>(count), '\0');
        buffer.resize(static_cast<std::size_t>(Comm.Read(buffer.data(), count)));
        return buffer;
    }

    std::string openError(TSerialComm& comm)
    {
        try {
            comm.Open();
        } catch (const ESerial& error) {
            return error.Message();
        }
        return "no error";
    }

    int Master = -1;
    int Slave = -1; // held, as a meter's simulator does, so the line stays up
    std::string Path;
    TSerialComm Comm;
};

// All 20 bytes are waiting before the first read. If either read sat out the gap after its tenth
// byte, the two together would pass the limit of 0.4 s.
TEST_F(SerialDevicePty, ReadReturnsOnceTheCountIsIn)
{
    Comm.Open();
    send("0123456789abcdefghij");
    const auto start = Clock::now();
    EXPECT_EQ(read(10), "0123456789");
    EXPECT_EQ(read(10), "abcdefghij");
    // Far below the 500 ms that a read waits after a byte.
    EXPECT_LT(secondsSince(start), 0.4);
}

// Only 20 of the 57 bytes come, so the silence has to end the read. The lower bound leaves some
// room below 500 ms, and the upper one stays under the 5000 ms total, which shows which of the two
// limits ended it.
TEST_F(SerialDevicePty, ReadEndsHalfASecondAfterTheLastByte)
{
    Comm.Open();
    send("r, 21.50m,0000022921");
    const auto start = Clock::now();
    EXPECT_EQ(read(57), "r, 21.50m,0000022921");
    const double took = secondsSince(start);
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 4.0);
}

TEST_F(SerialDevicePty, EachByteRestartsTheWaitUntilTheTotalRunsOut)
{
    Comm.Open();
    std::atomic<bool> stop{false};
    // A byte every 300 ms: never a gap of 500 ms, so only the 5000 ms total
    // ends the read.
    std::thread trickle([&] {
        // Forty bytes at 300 ms last about 12 s, well beyond the total, so the supply does not dry
        // up first.
        for (int i = 0; i < 40 && !stop; ++i) {
            const char byte = static_cast<char>('a' + i % 26);
            if (::write(Master, &byte, 1) != 1)
                return;
            std::this_thread::sleep_for(milliseconds(300));
        }
    });
    const auto start = Clock::now();
    const std::string got = read(57);
    const double took = secondsSince(start);
    // Set before the join, which would otherwise wait for the rest of the forty bytes.
    stop = true;
    trickle.join();
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 9.0);
    // About 17 bytes fit into 5 s at one per 300 ms. The bounds are wide to allow for a slow
    // machine, yet show that the read ended before its count was in.
    EXPECT_GE(got.size(), 10u);
    EXPECT_LT(got.size(), 57u);
    EXPECT_EQ(got.substr(0, 3), "abc");
}

TEST_F(SerialDevicePty, WriteGivesUpAfterFiveSeconds)
{
    Comm.Open();
    // Nobody reads the far end: the line fills up and the rest cannot go out.
    const std::string block(1 << 20, 'w');
    const auto start = Clock::now();
    try {
        Comm.Write(block.data(), static_cast<int>(block.size()));
        ADD_FAILURE() << "the whole block went out";
    } catch (const ESerial& error) {
        const std::string sent = "Serial communication error: Wrong number of bytes sent: ";
        EXPECT_EQ(error.Message().substr(0, sent.size()), sent);
        // Part of the block fits into the line's buffers before it fills, so the number reported
        // is above 0.
        EXPECT_NE(error.Message(), sent + "0");
    }
    const double took = secondsSince(start);
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 30.0);
    EXPECT_TRUE(Comm.IsOpen());
}

TEST_F(SerialDevicePty, PurgeThrowsAwayWhatHasArrived)
{
    Comm.Open();
    send("stale bytes");
    // Gives the bytes time to reach the slave end. Any that arrived after the purge would be read
    // as new input.
    std::this_thread::sleep_for(milliseconds(50));
    Comm.PurgeInput();
    send("ok");
    // With the old bytes still there, this would give "st".
    EXPECT_EQ(read(2), "ok");
}

TEST_F(SerialDevicePty, LineSettingsReachTheTerminal)
{
    struct Case {
        int rate, stopBits;
        speed_t speed;
        tcflag_t flags;
    };
    // Limits the comparison to size, parity, stop bits, modem and flow control. The bits expected
    // are the whole set within this mask, so parity and hardware flow control must be off. The
    // speed is checked apart.
    const tcflag_t watched = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD | CRTSCTS;
    for (const Case& c : {Case{115200, StopBitsOne, B115200, CS8 | CLOCAL | CREAD},
                          Case{9600, StopBitsTwo, B9600, CS8 | CSTOPB | CLOCAL | CREAD},
                          Case{4800, StopBitsOne, B4800, CS8 | CLOCAL | CREAD}}) {
        Comm.Rate = c.rate;
        Comm.StopBits = c.stopBits;
        Comm.Open();
        termios line{};
        // The test's own descriptor refers to the same terminal, so it shows the settings that the
        // channel made through its handle.
        ASSERT_EQ(::tcgetattr(Slave, &line), 0);
        EXPECT_EQ(line.c_cflag & watched, c.flags) << c.rate;
        EXPECT_EQ(::cfgetospeed(&line), c.speed) << c.rate;
        EXPECT_EQ(lineSpeedOf(Slave), c.rate);
        // Line editing, echo and signal characters must be off, as must software flow control and
        // the changing of carriage returns below, or the meter's bytes would not arrive as sent.
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << c.rate;
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u) << c.rate;
        EXPECT_EQ(line.c_oflag & OPOST, 0u) << c.rate;
        Comm.Close();
    }
}

// Speeds that the system's table lacks, such as those of Windows that a
// stored settings line can hold, reach the line by their number; a table
// speed set after one of them is the table's constant again.
TEST_F(SerialDevicePty, AnySpeedReachesTheTerminal)
{
    // 115200 has to stay last: the check after the loop reads the speed that this round left on
    // the line, which the test's own slave descriptor keeps alive after Close.
    for (const int rate : {14400, 56000, 128000, 256000, 12345, 115200}) {
        SCOPED_TRACE(rate);
        Comm.Rate = rate;
        EXPECT_EQ(openError(Comm), "no error");
        EXPECT_EQ(lineSpeedOf(Slave), rate);
        termios line{};
        ASSERT_EQ(::tcgetattr(Slave, &line), 0);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        Comm.Close();
    }
    termios line{};
    ASSERT_EQ(::tcgetattr(Slave, &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
}

TEST_F(SerialDevicePty, SettingsTheLineCannotTakeFailAsTheConfigureStep)
{
    struct Case {
        int rate, dataBits, parity, stopBits;
    };
    // Values that no line has, and (a pseudo-terminal carrying 8 bits without
    // parity only) settings that the terminal would quietly drop.
    for (const Case& c :
         {Case{-9600, 8, 0, 0}, Case{-1, 8, ParityNone, StopBitsOne},
          Case{115200, 9, ParityNone, StopBitsOne}, Case{115200, 8, 5, StopBitsOne},
          Case{115200, 8, ParityNone, StopBitsOneAndHalf}, Case{115200, 8, ParityNone, 3},
          Case{115200, 7, ParityNone, StopBitsOne}, Case{115200, 8, ParityEven, StopBitsOne},
          Case{115200, 8, ParityOdd, StopBitsOne}, Case{115200, 8, ParityMark, StopBitsOne},
          Case{115200, 8, ParitySpace, StopBitsOne}}) {
        Comm.Rate = c.rate;
        Comm.DataBits = c.dataBits;
        Comm.Parity = c.parity;
        Comm.StopBits = c.stopBits;
        // A setting that was dropped in silence would show here as "no error".
        EXPECT_EQ(openError(Comm), "Serial communication error: Failed to configure port")
            << c.rate << " " << c.dataBits << " " << c.parity << " " << c.stopBits;
        EXPECT_FALSE(Comm.IsOpen());
    }
    // The failed attempts left the port free.
    Comm.Rate = 115200;
    // The last case left other parity and the earlier ones other sizes, so each setting goes back
    // before the open that must succeed.
    Comm.DataBits = 8;
    Comm.Parity = ParityNone;
    Comm.StopBits = StopBitsOne;
    EXPECT_NO_THROW(Comm.Open());
}

TEST_F(SerialDevicePty, PortIsOursAloneWhileOpen)
{
    Comm.Open();
    TSerialComm second;
    second.Port = Path;
    second.Rate = 115200;
    // The second channel is in the same process, so the hold on the port must work between two
    // handles of one program too.
    EXPECT_EQ(openError(second), "Serial communication error: Failed to open port " + Path);
    EXPECT_FALSE(second.IsOpen());

    // Another program, root or not, is refused as well.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has a copy of the fixture and of the test runner, so it leaves through _exit,
    // which runs no destructors or exit handlers. Its exit status carries the result: 0 for the
    // expected refusal, 1 for a port that opened, 2 for another message.
    if (child == 0) {
        TSerialComm other;
        other.Port = Path;
        other.Rate = 115200;
        int status = 3;
        try {
            other.Open();
            status = 1;
        } catch (const ESerial& error) {
            status = error.Message() == "Serial communication error: Failed to open port " + Path
                         ? 0
                         : 2;
        }
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other program opened the port";

    Comm.Close();
    // The same settings now succeed, so it was the first channel's hold that refused them.
    EXPECT_NO_THROW(second.Open());
}

TEST_F(SerialDevicePty, PathsThatAreNoPort)
{
    // This path opens but is no terminal, so the failure comes one step later than for a missing
    // path. COM0 has no device path and fails as an open.
    Comm.Port = "/dev/null";
    EXPECT_EQ(openError(Comm), "Serial communication error: Failed to set event mask");
    EXPECT_FALSE(Comm.IsOpen());
    Comm.Port = "/dev/lumivar-no-such-port";
    EXPECT_EQ(openError(Comm),
              "Serial communication error: Failed to open port /dev/lumivar-no-such-port");
    Comm.Port = "COM0";
    EXPECT_EQ(openError(Comm), "Serial communication error: Failed to open port COM0");
}

TEST_F(SerialDevicePty, FarEndGoneShowsAsNoBytes)
{
    Comm.Open();
    // Closing the master hangs up the line even though the test still holds the slave end. The
    // read then ends without bytes, before the 5 s total could run out.
    closeMaster();
    const auto start = Clock::now();
    EXPECT_EQ(read(57), "");
    EXPECT_LT(secondsSince(start), 4.0);
    try {
        Comm.Write("rx", 2);
        ADD_FAILURE() << "the write went out";
    } catch (const ESerial& error) {
        EXPECT_EQ(error.Message(), "Serial communication error: Wrong number of bytes sent: 0");
    }
    // The channel does not close itself when the line is lost; that stays with its owner.
    EXPECT_TRUE(Comm.IsOpen());
}

} // namespace
