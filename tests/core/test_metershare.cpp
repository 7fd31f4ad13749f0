// The meter share with a simulated SQM-LE behind it and clients on loopback:
// what the clients get, what the meter is asked, and what a failure does.
#include "meters/Dm_SQMLE.h"
#include "platform/Cancel.h"
#include "platform/TcpClient.h"
#include "reading/Reading.h"
#include "serve/MeterShare.h"
#include "tests/support/PlayedBackMeter.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MeterShare : public testing::Test {
protected:
    void start(TMeterShareOptions options = {})
    {
        // A meter of its own for each share, since stopping one cancels it.
        Share.reset();
        Meter = std::make_unique<TDmSQMLE>();
        Meter->Host = "127.0.0.1";
        Meter->TcpPort = Sim.tcpPort();
        Meter->TimeoutMs = 500;
        Shared = std::make_unique<TSharedMeter>(*Meter);
        options.Exchange = [this](const std::string& request) { return Shared->Exchange(request); };
        options.Cancel = [this] { Shared->Cancel(); };
        options.Log = [this](const std::string& message) {
            const std::lock_guard held(LogLock);
            Logged += message + "\n";
        };
        Share = std::make_unique<TMeterShare>(std::move(options));
    }

    std::string logged()
    {
        const std::lock_guard held(LogLock);
        return Logged;
    }

    sqmsim::LeSimulator Sim{playedBack()};
    std::unique_ptr<TDmSQMLE> Meter;
    std::unique_ptr<TSharedMeter> Shared;
    std::mutex LogLock;
    std::string Logged;
    std::unique_ptr<TMeterShare> Share;
};

TEST_F(MeterShare, ClientsAtOnceGetTheMetersOwnLines)
{
    start();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ix", PlayedInfoLine + "\r\n"},
        {"rx", PlayedReadingLine + "\r\n"},
        {"cx", PlayedCalibrationLine + "\r\n"}};
    std::vector<std::string> got(5 * cases.size());
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 5; ++i)
        clients.emplace_back([&, i] {
            TShareClient client(Share->Port());
            for (std::size_t c = 0; c < cases.size(); ++c)
                got[i * cases.size() + c] = client.ask(cases[c].first);
        });
    for (std::thread& client : clients)
        client.join();
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i % cases.size()].second) << i;
    // Within the default age each request cost the meter at most one exchange.
    for (const auto& [request, line] : cases)
        EXPECT_EQ(countOf(Sim.received(), request), 1u) << request;
}

TEST_F(MeterShare, RequestsWithinTheAgeAreAnsweredFromOneExchange)
{
    TMeterShareOptions options;
    options.MaxAge = 1s;
    start(options);
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    std::mutex lock;
    std::vector<std::string> wrong;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&] {
            TShareClient client(Share->Port());
            for (int poll = 0; poll < 20; ++poll) {
                const std::string line = client.ask("rx");
                if (line != PlayedReadingLine + "\r\n") {
                    const std::lock_guard held(lock);
                    wrong.push_back(line);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    for (std::thread& client : clients)
        client.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    // 200 requests; one exchange at the start and one a second after it at
    // most, however slowly the clients ran.
    const std::size_t exchanges = countOf(Sim.received(), "rx");
    EXPECT_GE(exchanges, 2u);
    EXPECT_LE(exchanges, static_cast<std::size_t>(seconds.count()) + 2);
    EXPECT_EQ(Share->Exchanges(), static_cast<long long>(exchanges));
}

TEST_F(MeterShare, UnknownRequestGetsNoAnswerAndALogLine)
{
    start();
    TShareClient client(Share->Port());
    client.Tcp.write(std::string("\x01q", 2));
    // The next request's answer is the first line that comes.
    EXPECT_EQ(client.ask("ix"), PlayedInfoLine + "\r\n");
    EXPECT_NE(logged().find("sent an unknown request \"\\x01q\""), std::string::npos) << logged();
    EXPECT_EQ(countOf(Sim.received(), "ix"), 1u);
    EXPECT_EQ(Sim.received().find('q'), std::string::npos);
}

TEST_F(MeterShare, ClientThatKeepsSendingUnknownRequestsIsCutOff)
{
    start();
    TShareClient client(Share->Port());
    client.Tcp.write(std::string(18, 'z'));
    EXPECT_EQ(client.ask("ix"), "closed");
    EXPECT_EQ(countOf(logged(), "sent an unknown request"), 8u) << logged();
    EXPECT_NE(logged().find("sent more than 8 unknown requests"), std::string::npos);
    EXPECT_EQ(Sim.received(), "");
}

TEST_F(MeterShare, LineEndsBetweenRequestsAreNoRequest)
{
    start();
    TShareClient client(Share->Port());
    EXPECT_EQ(client.ask("ix\r\n"), PlayedInfoLine + "\r\n");
    EXPECT_EQ(client.ask("rx\n"), PlayedReadingLine + "\r\n");
    EXPECT_EQ(logged(), "");
}

TEST_F(MeterShare, FailedExchangeClosesTheWaitingClientsAndTheNextOneTriesAgain)
{
    for (const sqmsim::Fault fault : {sqmsim::Fault::Drop, sqmsim::Fault::Silence}) {
        SCOPED_TRACE(sqmsim::faultName(fault));
        sqmsim::MeterSettings settings = playedBack();
        settings.ActiveFault = fault;
        settings.FaultRequest = "rx";
        settings.FaultCount = 1;
        Sim.setSettings(settings);
        Logged.clear();
        start();

        std::vector<std::string> got(3);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < got.size(); ++i)
            clients.emplace_back([&, i] { got[i] = TShareClient(Share->Port()).ask("rx"); });
        for (std::thread& client : clients)
            client.join();
        for (const std::string& line : got)
            EXPECT_TRUE(line == "closed" || line == PlayedReadingLine + "\r\n") << line;
        EXPECT_NE(std::count(got.begin(), got.end(), "closed"), 0);
        EXPECT_NE(logged().find("The meter did not answer \"rx\""), std::string::npos);

        EXPECT_EQ(TShareClient(Share->Port()).ask("rx"), PlayedReadingLine + "\r\n");
        Share.reset();
    }
}

TEST_F(MeterShare, OfferedReplyAnswersWithoutTheMeter)
{
    start();
    Share->Offer("rx", "r,offered\r\n");
    TShareClient client(Share->Port());
    EXPECT_EQ(client.ask("rx"), "r,offered\r\n");
    EXPECT_EQ(Sim.received(), "");
}

TEST_F(MeterShare, ClientsPastTheLimitAreClosed)
{
    TMeterShareOptions options;
    options.Clients = 2;
    start(options);
    TShareClient first(Share->Port());
    TShareClient second(Share->Port());
    EXPECT_EQ(first.ask("ix"), PlayedInfoLine + "\r\n");
    TShareClient third(Share->Port());
    EXPECT_EQ(third.ask("ix"), "closed");
    EXPECT_EQ(second.ask("ix"), PlayedInfoLine + "\r\n");
    EXPECT_NE(logged().find("2 clients are connected already"), std::string::npos);
}

TEST_F(MeterShare, IdleClientIsCutOff)
{
    TMeterShareOptions options;
    options.IdleTime = 200ms;
    start(options);
    TShareClient client(Share->Port());
    client.Tcp.write("i");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(client.ask("x"), "closed");
}

TEST_F(MeterShare, DiscoveryAnswerNamesTheShare)
{
    TMeterShareOptions options;
    options.Discovery = 0;
    start(options);
    TDmSQMLE finder;
    finder.DiscoveryAddress = "127.0.0.1";
    finder.DiscoveryPort = Share->DiscoveryPort();
    std::vector<std::string> macs;
    std::vector<std::string> addresses;
    finder.Find(&macs, &addresses, 1);
    char port[8];
    std::snprintf(port, sizeof port, "%02X %02X", Share->Port() >> 8, Share->Port() & 0xFF);
    EXPECT_EQ(macs, std::vector<std::string>{"02 00 00 00 " + std::string(port)});
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
}

// Asked from inside the program (the Alpaca device's values): the same
// answers and exchanges as the clients'.
TEST_F(MeterShare, AskIsAnsweredAsAClientIs)
{
    TMeterShareOptions options;
    options.MaxAge = 60s;
    start(options);
    using TResult = std::pair<std::optional<TShareAnswer>, std::string>;
    const auto ask = [this](bool fresh) {
        auto promise = std::make_shared<std::promise<TResult>>();
        std::future<TResult> result = promise->get_future();
        Share->Ask("rx", fresh, [promise](const auto& answer, const std::string& failure) {
            promise->set_value({answer, failure});
        });
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
        return result.get();
    };

    EXPECT_EQ(TShareClient(Share->Port()).ask("rx"), PlayedReadingLine + "\r\n");
    const auto before = std::chrono::system_clock::now();
    const auto [cached, none] = ask(false);
    ASSERT_TRUE(cached) << none;
    EXPECT_EQ(cached->Reply, PlayedReadingLine + "\r\n");
    EXPECT_LE(cached->At, before);
    EXPECT_EQ(countOf(Sim.received(), "rx"), 1u);

    const auto [fresh, failure] = ask(true);
    ASSERT_TRUE(fresh) << failure;
    EXPECT_GE(fresh->At, before);
    EXPECT_EQ(countOf(Sim.received(), "rx"), 2u);

    sqmsim::MeterSettings settings = playedBack();
    settings.ActiveFault = sqmsim::Fault::Drop;
    settings.FaultRequest = "rx";
    settings.FaultCount = 1;
    Sim.setSettings(settings);
    const auto [failed, message] = ask(true);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(message.empty());

    Share->Stop();
    const auto [stopped, why] = ask(false);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(why, "The share stopped.");
}

// The owner (the logger) reading through the share: its reading is the
// meter's, and clients within the age are answered from its replies.
TEST_F(MeterShare, OwnersReadingAnswersTheClients)
{
    start();
    TShareOwnedMeter owned(*Share, false);
    TReading reading;
    TakeReading(owned, reading, true);
    EXPECT_EQ(reading.Stage, TReadingStage::Complete);
    EXPECT_EQ(reading.UnitData, PlayedReadingLine);
    EXPECT_EQ(reading.UnitInfo, PlayedInfoLine);
    EXPECT_EQ(reading.UnitCalibration, PlayedCalibrationLine);
    EXPECT_DOUBLE_EQ(reading.Brightness, 6.70);

    TShareClient client(Share->Port());
    EXPECT_EQ(client.ask("rx"), PlayedReadingLine + "\r\n");
    EXPECT_EQ(client.ask("ix"), PlayedInfoLine + "\r\n");
    EXPECT_EQ(Sim.received(), "ixrxcx");
    EXPECT_EQ(Sim.connections(), 1);
}

// A meter whose first exchange waits until the test lets it end: what runs
// when, and in which order.
class MeterShareOrder : public testing::Test {
protected:
    void SetUp() override
    {
        TMeterShareOptions options;
        options.MaxAge = 0ms;
        options.Exchange = [this](const std::string& request) {
            std::unique_lock lock(Lock);
            Asked.push_back(request);
            Changed.notify_all();
            if (Asked.size() == 1)
                Changed.wait(lock, [this] { return Released; });
            return request + " " + std::to_string(Asked.size()) + "\r\n";
        };
        options.Cancel = [this] {
            const std::lock_guard lock(Lock);
            Released = true;
            Changed.notify_all();
        };
        Share = std::make_unique<TMeterShare>(std::move(options));
    }

    void waitForAsked(std::size_t count)
    {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [&] { return Asked.size() >= count; });
    }

    void release()
    {
        const std::lock_guard lock(Lock);
        Released = true;
        Changed.notify_all();
    }

    std::vector<std::string> asked()
    {
        const std::lock_guard lock(Lock);
        return Asked;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Asked;
    bool Released = false;
    std::unique_ptr<TMeterShare> Share;
};

// Clients' exchanges queued before the owner's reading wait for it: the
// owner waits for the exchange under way only, its "ix" and "rx" answer the
// clients that waited for them, and no client's exchange starts between its
// two.
TEST_F(MeterShareOrder, OwnersReadingGoesAheadOfTheClientsThatWait)
{
    TShareClient first(Share->Port());
    auto firstLine = std::async(std::launch::async, [&] { return first.ask("cx"); });
    waitForAsked(1);
    TShareClient second(Share->Port());
    TShareClient third(Share->Port());
    auto secondLine = std::async(std::launch::async, [&] { return second.ask("rx"); });
    auto thirdLine = std::async(std::launch::async, [&] { return third.ask("ix"); });
    // Their requests reach the share's queue while the first exchange runs.
    std::this_thread::sleep_for(300ms);

    auto owner = std::async(std::launch::async, [&] {
        Share->OwnerBegin();
        std::vector<std::string> replies{Share->OwnerExchange("ix")};
        replies.push_back(Share->OwnerExchange("rx"));
        Share->OwnerEnd();
        return replies;
    });
    std::this_thread::sleep_for(100ms);
    release();
    EXPECT_EQ(owner.get(), (std::vector<std::string>{"ix 2\r\n", "rx 3\r\n"}));
    EXPECT_EQ(firstLine.get(), "cx 1\r\n");
    EXPECT_EQ(secondLine.get(), "rx 3\r\n");
    EXPECT_EQ(thirdLine.get(), "ix 2\r\n");
    EXPECT_EQ(asked(), (std::vector<std::string>{"cx", "ix", "rx"}));
    EXPECT_EQ(Share->Exchanges(), 3);
}

TEST_F(MeterShareOrder, CancelledOrStoppedOwnerEndsAtOnce)
{
    TShareClient client(Share->Port());
    auto line = std::async(std::launch::async, [&] { return client.ask("cx"); });
    waitForAsked(1);
    // Queued behind the exchange that runs: CancelOwner ends it, and later
    // ones, until cleared.
    auto waiting = std::async(std::launch::async, [&] { return Share->OwnerExchange("rx"); });
    std::this_thread::sleep_for(100ms);
    Share->CancelOwner();
    EXPECT_THROW(waiting.get(), ECancelled);
    EXPECT_THROW(Share->OwnerBegin(), ECancelled);
    EXPECT_THROW(Share->OwnerExchange("ix"), ECancelled);
    Share->ClearOwnerCancel();

    auto queued = std::async(std::launch::async, [&] { return Share->OwnerExchange("ix"); });
    std::this_thread::sleep_for(100ms);
    Share->Stop();
    EXPECT_THROW(queued.get(), ECancelled);
    EXPECT_THROW(Share->OwnerExchange("ix"), ECancelled);
    EXPECT_EQ(asked(), std::vector<std::string>{"cx"});
    // The client's exchange was ended by the stop; its answer may or may
    // not have gone out before the connection closed.
    const std::string got = line.get();
    EXPECT_TRUE(got == "closed" || got == "cx 1\r\n") << got;
}

TEST(MeterShareText, PrintableBytes)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"rx", "rx"},
        {std::string("\0\xF6", 2), "\\x00\\xF6"},
        {"a\\", "a\\\\"},
        {"\r\n", "\\x0D\\x0A"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(PrintableBytes(bytes), text);
}

} // namespace
