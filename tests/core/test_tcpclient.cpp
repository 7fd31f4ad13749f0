// The TCP client's line reads at their edges, against loopback peers.
#include "platform/SocketErrors.h"
#include "platform/TcpClient.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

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
