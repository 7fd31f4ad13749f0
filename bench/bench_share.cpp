// Many programs reading one meter through the share: the time each answer
// takes, and what the meter is asked.
//
//   build/bench_share [--clients N] [--seconds S] [--max-age S] [--delay MS]
//
// N clients (100), each on a connection of its own, send "rx" once a second
// for S seconds (30), their starts spread over the first second, to a share
// (serve/MeterShare.h, --max-age 10 by default) of an in-process simulated
// SQM-LE that answers after MS milliseconds (100, about what a meter takes).
// It prints the median, p99 and largest answer times and the meter's
// exchanges a minute.
#include "meters/Dm_SQMLE.h"
#include "platform/Conversions.h"
#include "platform/TcpClient.h"
#include "serve/MeterShare.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
    int Clients = 100;
    int Seconds = 30;
    int MaxAge = 10;
    int DelayMs = 100;
};

TOptions parse(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = strToInt(argv[i + 1]);
        if (name == "--clients")
            options.Clients = value;
        else if (name == "--seconds")
            options.Seconds = value;
        else if (name == "--max-age")
            options.MaxAge = value;
        else if (name == "--delay")
            options.DelayMs = value;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return options;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const TOptions options = parse(argc, argv);
    sqmsim::MeterSettings settings;
    settings.DelayMs = options.DelayMs;
    sqmsim::LeSimulator sim(settings);

    TDmSQMLE meter;
    meter.Host = "127.0.0.1";
    meter.TcpPort = sim.tcpPort();
    TSharedMeter shared(meter);
    TMeterShareOptions shareOptions;
    shareOptions.MaxAge = std::chrono::seconds(options.MaxAge);
    shareOptions.Clients = static_cast<std::size_t>(options.Clients) + 16;
    shareOptions.Exchange = [&shared](const std::string& request) {
        return shared.Exchange(request);
    };
    shareOptions.Cancel = [&shared] { shared.Cancel(); };
    shareOptions.Log = [](const std::string& message) { std::cerr << message << "\n"; };
    TMeterShare share(std::move(shareOptions));

    std::mutex lock;
    std::vector<double> answerMs;
    int failures = 0;
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < options.Clients; ++i)
        clients.emplace_back([&, i] {
            TTcpClient client;
            client.Host = "127.0.0.1";
            client.Port = share.Port();
            client.ConnectTimeout = 5000;
            client.ReadTimeout = 10000;
            std::vector<double> mine;
            int failed = 0;
            try {
                client.connect();
                auto next = start + std::chrono::milliseconds(1000 * i / options.Clients);
                for (int poll = 0; poll < options.Seconds; ++poll) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::seconds(1);
                    const auto asked = Clock::now();
                    client.write("rx");
                    bool timedOut = false;
                    const std::string line =
                        client.readRawLine(timedOut, asked + std::chrono::seconds(10));
                    if (timedOut || line.empty()) {
                        ++failed;
                        continue;
                    }
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                }
            } catch (const std::exception&) {
                ++failed;
            }
            const std::lock_guard held(lock);
            answerMs.insert(answerMs.end(), mine.begin(), mine.end());
            failures += failed;
        });
    for (std::thread& client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::sort(answerMs.begin(), answerMs.end());
    auto at = [&answerMs](double fraction) {
        if (answerMs.empty())
            return 0.0;
        return answerMs[std::min(
            answerMs.size() - 1,
            static_cast<std::size_t>(fraction * static_cast<double>(answerMs.size())))];
    };
    const double exchanges = static_cast<double>(countOf(sim.received(), "rx"));
    std::cout << options.Clients << " clients, " << options.Seconds << " s, --max-age "
              << options.MaxAge << ", meter delay " << options.DelayMs << " ms\n"
              << "answers: " << answerMs.size() << ", failures: " << failures << "\n"
              << "answer time: median " << formatFixed(at(0.5), 2) << " ms, p99 "
              << formatFixed(at(0.99), 2) << " ms, largest "
              << formatFixed(answerMs.empty() ? 0.0 : answerMs.back(), 2) << " ms\n"
              << "meter exchanges: " << exchanges << ", "
              << formatFixed(exchanges * 60.0 / seconds, 1) << " a minute\n";
    return failures == 0 ? 0 : 1;
}
