// Discovery of Ethernet meters with the simulator and test peers answering on
// loopback. The query goes to 127.255.255.255, the loopback's broadcast
// address, so that every peer on the port hears it as a meter hears a
// broadcast.
#include "meters/Dm_SQMLE.h"
#include "platform/SocketErrors.h"
#include "tests/support/Loopback.h"
#include "tests/support/Stopwatch.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

using sqmsim::LeOptions;
using sqmsim::LeSimulator;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// The mark goes into byte 3 before the resize, so a length below 4 is fine as well: the
// simulator's reply is then cut, mark and all. A length above the reply's own pads it with zero
// bytes, so 31 gives a well-formed reply with one byte too many.
std::string reply(unsigned char mark, std::array<unsigned char, 6> mac, std::size_t length = 30)
{
    std::string datagram = sqmsim::discoveryReply(mac);
    datagram[3] = static_cast<char>(mark);
    datagram.resize(length, '\0');
    return datagram;
}

constexpr std::array<unsigned char, 6> MacA{0x00, 0x20, 0x0A, 0xFF, 0x01, 0x9C};
constexpr std::array<unsigned char, 6> MacB{0xAB, 0xCD, 0xEF, 0x10, 0x02, 0x03};

class SqmLeFind : public ::testing::Test {
protected:
    // The time is taken on both ways out, and the exception goes on to the test, so a test can
    // check the error and the duration of the same search.
    void find(unsigned short port, int waitSeconds)
    {
        Meter.DiscoveryAddress = "127.255.255.255";
        Meter.DiscoveryPort = port;
        const auto started = Clock::now();
        try {
            Meter.Find(&Macs, &Ips, waitSeconds);
        } catch (...) {
            ElapsedMs = msSince(started);
            throw;
        }
        ElapsedMs = msSince(started);
    }

    TDmSQMLE Meter;
    // The lists start filled, and with unequal lengths, so a search that appended to them or left
    // them alone would fail the checks on their contents.
    Strings Macs{"stale"};
    Strings Ips{"stale", "entries"};
    long long ElapsedMs = 0;
};

TEST_F(SqmLeFind, SimulatedMeterIsListedWithItsAddresses)
{
    LeOptions options;
    options.Discovery = true;
    LeSimulator meter({}, options);
    find(meter.udpPort(), 1);
    EXPECT_EQ(Macs, Strings{"00 20 0A FF 01 9C"});
    EXPECT_EQ(Ips, Strings{"127.0.0.1"});
    EXPECT_GE(ElapsedMs, 950) << "the search ends only after a quiet wait";
}

TEST_F(SqmLeFind, TwoMetersGiveTwoEntriesThatBelongTogether)
{
    LeOptions first;
    first.Discovery = true;
    first.BindAddress = "127.0.0.2";
    first.Mac = "00:20:0A:FF:01:9C";
    LeSimulator meterA({}, first);
    // The copy keeps Discovery switched on. The two meters share a port but bind different
    // loopback addresses, so one query reaches both and each answer shows its sender. The first
    // must exist before its port can be handed on.
    LeOptions second = first;
    second.BindAddress = "127.0.0.3";
    second.Mac = "AB-CD-EF-10-02-03";
    second.UdpPort = meterA.udpPort();
    LeSimulator meterB({}, second);

    find(meterA.udpPort(), 1);
    ASSERT_EQ(Macs.size(), 2u);
    ASSERT_EQ(Ips.size(), 2u);
    // Which meter answers first is not fixed, so each address is checked against the MAC at the
    // same index. The loop alone would also accept the same meter twice, which the last check
    // rules out.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Ips[i], Macs[i] == "00 20 0A FF 01 9C" ? "127.0.0.2" : "127.0.0.3");
    EXPECT_NE(Macs[0], Macs[1]);
}

TEST_F(SqmLeFind, EntriesKeepTheOrderOfArrival)
{
    // One peer answers three times from a single address. The repeated MAC stays in the list:
    // entries are neither merged nor sorted.
    UdpResponder peers({reply(0xF7, MacB), reply(0xF7, MacA), reply(0xF7, MacB)});
    find(peers.port(), 1);
    EXPECT_EQ(Macs, (Strings{"AB CD EF 10 02 03", "00 20 0A FF 01 9C", "AB CD EF 10 02 03"}));
    EXPECT_EQ(Ips, (Strings{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
}

TEST_F(SqmLeFind, NoMeterGivesEmptyListsAfterTheWait)
{
    UdpResponder silent({});
    find(silent.port(), 1);
    EXPECT_TRUE(Macs.empty());
    EXPECT_TRUE(Ips.empty());
    EXPECT_GE(ElapsedMs, 950);
    EXPECT_LT(ElapsedMs, 5000);
}

TEST_F(SqmLeFind, IgnoredDatagramsStillRestartTheWait)
{
    // Each answer comes 600 ms after the one before and the wait is 1 s: the
    // good reply arrives only because the ignored ones restarted the wait.
    UdpResponder peer({reply(0xF6, MacB), reply(0xF7, MacB, 12), std::string(), reply(0xF7, MacA)},
                      600);
    // The ignored answers have a wrong mark, only 12 bytes, and no bytes at all. The good one
    // comes 1.8 s after the first of them, well past a single wait of 1 s.
    find(peer.port(), 1);
    EXPECT_EQ(Macs, Strings{"00 20 0A FF 01 9C"});
    EXPECT_EQ(Ips, Strings{"127.0.0.1"});
}

TEST_F(SqmLeFind, DatagramOverThirtyBytesEndsTheSearchWithTheSocketError)
{
    UdpResponder peer({reply(0xF7, MacA), reply(0xF7, MacB, 31), reply(0xF7, MacB)});
    Meter.DiscoveryAddress = "127.255.255.255";
    Meter.DiscoveryPort = peer.port();
    try {
        Meter.Find(&Macs, &Ips, 1);
        FAIL() << "the long datagram was taken";
    } catch (const ESocketError& error) {
        EXPECT_EQ(error.ErrorCode(), EMSGSIZE);
        EXPECT_EQ(std::string(error.what()).rfind("Socket Error # ", 0), 0u);
    }
    // The entry listed before the error stays, and the third reply is not taken, since the search
    // ended at the second.
    EXPECT_EQ(Macs, Strings{"00 20 0A FF 01 9C"});
    EXPECT_EQ(Ips, Strings{"127.0.0.1"});

    // The socket was closed, and the next search starts afresh.
    UdpResponder good({reply(0xF7, MacB)});
    find(good.port(), 0);
    find(good.port(), 1);
    EXPECT_EQ(Macs, Strings{"AB CD EF 10 02 03"});
}

TEST_F(SqmLeFind, DatagramsOfAnySizeAreSkippedOrEndTheSearch)
{
    struct Case {
        std::size_t Length;
        bool Listed;
        bool Fails;
    };
    // Only exactly 30 bytes make an entry: 29 is skipped, anything longer raises the error. 65507
    // is the largest payload a UDP datagram can carry over IPv4.
    for (const Case& test :
         {Case{0, false, false}, Case{1, false, false}, Case{29, false, false},
          Case{30, true, false}, Case{1000, false, true}, Case{65507, false, true}}) {
        SCOPED_TRACE(test.Length);
        UdpResponder peer({reply(0xF7, MacA, test.Length)});
        bool failed = false;
        try {
            find(peer.port(), 1);
        } catch (const ESocketError&) {
            failed = true;
        }
        EXPECT_EQ(failed, test.Fails);
        // The case of 1000 bytes follows the one that listed a meter, so a count of 0 there shows
        // that a failing search also drops the entries of the search before.
        EXPECT_EQ(Macs.size(), test.Listed ? 1u : 0u);
    }
}

TEST_F(SqmLeFind, WaitOfZeroOrLessEndsAtOnce)
{
    UdpResponder silent({});
    // A negative wait must act like zero and not turn into a very long or endless one.
    for (int waitSeconds : {0, -5}) {
        find(silent.port(), waitSeconds);
        EXPECT_LT(ElapsedMs, 900);
        EXPECT_TRUE(Macs.empty());
    }
}

TEST_F(SqmLeFind, FloodOfRepliesEndsTheSearchWithBoundedLists)
{
    UdpResponder flood({});
    flood.floodWith(reply(0xF7, MacA));
    // Each datagram restarts the wait, so under a steady stream the wait alone would not end the
    // search. The limit on datagrams does, and it bounds both lists too.
    find(flood.port(), 1);
    EXPECT_EQ(Macs.size(), static_cast<std::size_t>(TDmSQMLE::MaxDiscoveryDatagrams));
    EXPECT_EQ(Ips.size(), Macs.size());
    EXPECT_LT(ElapsedMs, 8000);
}

} // namespace
