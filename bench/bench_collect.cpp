// Readings a second that collectors store from a broker: lumivar-cli collect
// behind a real Mosquitto broker, into a PostgreSQL database and into an
// SQLite file, one collector alone and two that share the readings
// (--share-group).
//
//   build/bench_collect [--readings N] [--meters M]
//
// N readings (20000) of M meters (100) are published with QoS 1 as fast as
// the broker takes them, by one client that keeps many messages in flight.
// Live: the collectors run while the readings are published; the time runs
// from the first message to the moment the store's table holds every
// reading (counted in the store every 20 ms), and the broker's own intake
// (the time until it has acknowledged every message) is printed beside it.
// Backlog: the readings are published while the collectors are away
// (killed, so that the broker keeps their share), and the time runs from
// their start to the last reading stored: what they store when the broker
// is not what holds them back. The collectors' CPU time a reading (live)
// tells what a collector could store with a core of its own. Goal: at least
// 5000 readings a second into either store.
#include "output/JsonReading.h"
#include "platform/Conversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono;

struct TOptions {
    int Readings = 20000;
    int Meters = 100;
};

struct TMessage {
    std::string Topic;
    std::string Payload;
};

// The readings as loggers publish them: the JSON object of read --json on
// lumivar/<serial>/reading, five minutes apart for each meter.
std::vector<TMessage> messages(const TOptions& options, int round)
{
    std::vector<TMessage> all;
    const TUtcTime start = TUtcTime(sys_days(year(2026) / 12 / 17)) + days(round) + hours(18);
    for (int i = 0; i < options.Readings; ++i) {
        const int meter = i % options.Meters;
        std::string serial = std::to_string(10000 + meter);
        serial.insert(0, 8 - serial.size(), '0');
        TReading reading;
        reading.Meter = "192.0.2." + std::to_string(meter % 250 + 1) + ":10001";
        SetReadingUnitInfo(reading, "i,00000004,00000003,00000057," + serial);
        SetReadingUnitData(reading,
                           "r, 20." + std::to_string(10 + i % 80) +
                               "m,0000000004Hz,0000130978c,0000000.284s, 003.1C",
                           start + minutes(5 * (i / options.Meters)));
        all.push_back({"lumivar/" + serial + "/reading", ReadingJsonText(reading)});
    }
    return all;
}

// Publishes every message with QoS 1 and waits until the broker has
// acknowledged each; the seconds that took.
double publishAll(const TestBroker& broker, const std::vector<TMessage>& all)
{
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    static std::atomic<int> acknowledged{0};
    acknowledged = 0;
    mosquitto_publish_callback_set(client, [](mosquitto*, void*, int) { ++acknowledged; });
    // As many in flight as the broker takes.
    mosquitto_max_inflight_messages_set(client, 0);
    if (mosquitto_connect(client, "127.0.0.1", broker.port(), 60) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot connect to the broker");
    mosquitto_loop_start(client);
    const auto start = Clock::now();
    for (const TMessage& message : all)
        mosquitto_publish(client, nullptr, message.Topic.c_str(),
                          static_cast<int>(message.Payload.size()), message.Payload.data(), 1,
                          false);
    while (acknowledged < static_cast<int>(all.size()))
        std::this_thread::sleep_for(milliseconds(1));
    const double seconds = duration<double>(Clock::now() - start).count();
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    return seconds;
}

struct TResult {
    double Intake = 0;     // s, the broker's, with the collectors running
    double Live = 0;       // s, from the first message to the last stored
    double Backlog = 0;    // s, from the collectors' start to the last stored
    double CpuSeconds = 0; // of the collectors together, a run of N readings
    std::vector<std::string> Took;
};

// The CPU time a process has used so far, from /proc.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Collectors of one store behind one broker, started and stopped as a
// network's would be.
class TCollectors {
public:
    TCollectors(const TestBroker& broker, const TestStore& store, int count)
        : FBroker(broker)
        , FStore(store)
        , FCount(count)
    {}

    void start()
    {
        FRunning.clear();
        for (int i = 0; i < FCount; ++i) {
            const std::string id = "collector-" + std::to_string(i);
            std::vector<std::string> args = {LUMIVAR_CLI_PATH, "collect",
                                             "--mqtt",         FBroker.url(),
                                             "--db",           FStore.name(),
                                             "--client-id",    id,
                                             "--db-queue",     FDir.file(id + "-queue.db")};
            if (FCount > 1)
                args.insert(args.end(), {"--share-group", "bench"});
            FRunning.push_back(std::make_unique<TChildProcess>(
                args, TChildProcess::TEnvironment{{"XDG_STATE_HOME", FDir.path().string()}}));
        }
        for (const auto& collector : FRunning)
            if (!collector->waitForOutput(
                    [](const std::string&, const std::string& err) {
                        return err.find("subscribed to") != std::string::npos;
                    },
                    seconds(60)))
                throw std::runtime_error("a collector did not subscribe: " + collector->err());
    }
    // Killed, they keep their subscriptions: the broker keeps their share.
    void kill()
    {
        for (const auto& collector : FRunning) {
            collector->signal(SIGKILL);
            collector->wait(seconds(60));
        }
    }
    double cpu() const
    {
        double seconds = 0;
        for (const auto& collector : FRunning)
            seconds += cpuSeconds(collector->pid());
        return seconds;
    }
    // Stopped, each tells how many readings it stored.
    std::vector<std::string> stop()
    {
        std::vector<std::string> took;
        for (const auto& collector : FRunning) {
            collector->signal(SIGTERM);
            collector->wait(seconds(60));
            const std::string err = collector->err();
            const std::size_t at = err.find(" took ");
            took.push_back(
                at == std::string::npos ? "?" : err.substr(at + 6, err.find(' ', at + 6) - at - 6));
        }
        return took;
    }

private:
    const TestBroker& FBroker;
    const TestStore& FStore;
    const int FCount;
    TempDir FDir;
    std::vector<std::unique_ptr<TChildProcess>> FRunning;
};

// Waits until the store holds Total readings.
void waitStored(const TestStore& store, std::size_t total)
{
    const auto start = Clock::now();
    const std::string wanted = std::to_string(total);
    while (true) {
        std::string count;
        try {
            count = store.query("SELECT count(*) FROM readings");
        } catch (const std::exception&) {
        }
        if (count == wanted)
            return;
        if (Clock::now() - start > minutes(10))
            throw std::runtime_error("the store holds " + count + " of " + wanted + " readings");
        std::this_thread::sleep_for(milliseconds(20));
    }
}

TResult run(const TOptions& options, StoreKind kind, int count)
{
    TestBroker broker({.Extra = "max_queued_messages 0\nmax_inflight_messages 0\n", .Quiet = true});
    TResult result;
    {
        // Live: the readings stored as the broker takes them.
        TestStore store(kind);
        TCollectors collectors(broker, store, count);
        collectors.start();
        const std::vector<TMessage> all = messages(options, 0);
        const double cpuBefore = collectors.cpu();
        const auto start = Clock::now();
        result.Intake = publishAll(broker, all);
        waitStored(store, all.size());
        result.Live = duration<double>(Clock::now() - start).count();
        result.CpuSeconds = collectors.cpu() - cpuBefore;
        result.Took = collectors.stop();
    }
    {
        // A backlog: the readings that came while the collectors were away,
        // stored as fast as they take them from the broker.
        TestStore store(kind);
        TCollectors collectors(broker, store, count);
        collectors.start();
        collectors.kill();
        const std::vector<TMessage> all = messages(options, 1);
        publishAll(broker, all);
        const auto start = Clock::now();
        collectors.start();
        waitStored(store, all.size());
        result.Backlog = duration<double>(Clock::now() - start).count();
        collectors.stop();
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--readings" && i + 1 < argc)
            options.Readings = strToInt(argv[++i]);
        else if (arg == "--meters" && i + 1 < argc)
            options.Meters = strToInt(argv[++i]);
        else {
            std::cerr << "usage: bench_collect [--readings N] [--meters M]\n";
            return 2;
        }
    }
    std::cout << options.Readings << " readings of " << options.Meters << " meters\n\n"
              << "| store | collectors | live: stored a second (broker's intake) | stored by "
                 "each | backlog: stored a second | collectors' CPU a reading |\n"
                 "|---|---|---|---|---|---|\n";
    for (const StoreKind kind : {StoreKind::Postgres, StoreKind::Sqlite})
        for (const int collectors : {1, 2}) {
            const TResult result = run(options, kind, collectors);
            std::string each;
            for (const std::string& took : result.Took)
                each += (each.empty() ? "" : " / ") + took;
            std::cout << "| " << storeKindName(kind) << " | " << collectors << " | " << std::fixed
                      << std::setprecision(0) << options.Readings / result.Live << " ("
                      << options.Readings / result.Intake << ") | " << each << " | "
                      << options.Readings / result.Backlog << " | " << std::setprecision(1)
                      << result.CpuSeconds * 1e6 / options.Readings << " us |" << std::endl;
        }
    return 0;
}
