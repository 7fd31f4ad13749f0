// The TCP client's line reads at their edges, against loopback peers.
#include "platform/SocketErrors.h"
#include "platform/TcpClient.h"
#include "tests/support/Loopback.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void pointAt(TTcpClient& client, unsigned short port, int timeoutMs)
{
    client.Host = "127.0.0.1";
    client.Port = port;
    client.ConnectTimeout = timeoutMs;
    client.ReadTimeout = timeoutMs;
}

TEST(TcpClient, LineMayHoldExactlyTheMostBytes)
{
    struct Case {
        std::size_t Length;
        bool Fits;
    };
    for (const Case& test :
         {Case{TTcpClient::MaxLineLength, true}, Case{TTcpClient::MaxLineLength + 1, false}}) {
        SCOPED_TRACE(test.Length);
        OneShotServer peer(std::string(test.Length, 'a') + "\n", false);
        TTcpClient client;
        pointAt(client, peer.port(), 2000);
        client.connect();
        bool timedOut = false;
        if (test.Fits) {
            EXPECT_EQ(client.readLine(timedOut).size(), test.Length);
        } else {
            EXPECT_THROW(client.readLine(timedOut), EMaxLineLength);
        }
    }
}

TEST(TcpClient, TimedOutPartialLineStaysForTheNextRead)
{
    OneShotServer peer("par", false);
    TTcpClient client;
    pointAt(client, peer.port(), 200);
    client.connect();
    bool timedOut = false;
    EXPECT_EQ(client.readLine(timedOut), "");
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(client.connected());
}

TEST(TcpClient, BytesLeftAfterThePeerClosedCanStillBeRead)
{
    OneShotServer peer("first\r\nsecond\n", true);
    TTcpClient client;
    pointAt(client, peer.port(), 2000);
    client.connect();
    peer.waitDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Open while received bytes wait, but nothing more can be sent.
    EXPECT_TRUE(client.connected());
    EXPECT_THROW(client.write("rx"), EConnClosedGracefully);
    bool timedOut = false;
    EXPECT_EQ(client.readLine(timedOut), "first");
    EXPECT_EQ(client.readLine(timedOut), "second");
    EXPECT_FALSE(client.connected());
    EXPECT_THROW(client.readLine(timedOut), EConnClosedGracefully);
}

// A deadline bounds the whole line, even with no limit on each wait; a line
// already waiting is taken whatever the deadline.
TEST(TcpClient, DeadlineEndsTheLineWhateverTheWaits)
{
    OneShotServer peer("whole\npar", false);
    TTcpClient client;
    pointAt(client, peer.port(), 0);
    client.connect();
    peer.waitDone();
    bool timedOut = false;
    EXPECT_EQ(client.readLine(timedOut, Clock::now() - std::chrono::seconds(1)), "whole");
    EXPECT_FALSE(timedOut);

    const auto started = Clock::now();
    EXPECT_EQ(client.readLine(timedOut, started + std::chrono::milliseconds(300)), "");
    EXPECT_TRUE(timedOut);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(client.connected()) << "the partial line stays waiting";
}

// For the socket layer a time-out of 0 is no limit at all.
TEST(TcpClient, ZeroTimeoutsWaitWithoutLimit)
{
    sqmsim::MeterSettings slow;
    slow.DelayMs = 700;
    sqmsim::LeSimulator simulator(slow);
    TTcpClient client;
    pointAt(client, simulator.tcpPort(), 0);
    client.connect();
    client.write("ix");
    bool timedOut = false;
    EXPECT_EQ(client.readLine(timedOut), "i,00000004,00000003,00000057,00003911");
    EXPECT_FALSE(timedOut);
}

TEST(TcpClient, WritingWithoutConnectionIsRefused)
{
    TTcpClient client;
    EXPECT_THROW(client.write("rx"), ENotConnected);
    EXPECT_FALSE(client.connected());
}

TEST(TcpClient, PortOutsideTheRangeIsASocketError)
{
    for (int port : {-1, 65536}) {
        TTcpClient client;
        client.Host = "127.0.0.1";
        client.Port = port;
        try {
            client.connect();
            ADD_FAILURE() << "connected to port " << port;
        } catch (const ESocketError& error) {
            EXPECT_EQ(error.ErrorCode(), EINVAL);
        }
    }
}

TEST(SocketErrors, SocketErrorCarriesNumberAndDescription)
{
    const ESocketError error(ECONNRESET, "Connection reset by peer");
    EXPECT_EQ(error.ErrorCode(), ECONNRESET);
    EXPECT_EQ(std::string(error.what()),
              "Socket Error # " + std::to_string(ECONNRESET) + "\r\nConnection reset by peer");
}

} // namespace
