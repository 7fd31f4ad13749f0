// A whole lumivar-cli read, process start to exit, against the in-process
// SQM-LE simulator, beside a bare client program (bench/bare_read) that makes
// the same two exchanges in a process of its own, alternately in the same
// run. Prints the median of each, start to end and in processor time (which
// the machine's other load changes far less), and their ratios; the goal is
// 1.5 or less, so that starting the program costs little beside the exchange
// itself. Another lumivar-cli (one built from an earlier commit, say) is
// timed in the same run when given, so that a change is measured under the
// same load.
//
//   build/bench_cli_read [runs [OTHER-LUMIVAR-CLI]]     (300 runs of each by default)
#include "platform/Conversions.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A process's time: from its start to its end, and the processor time it
// used (user and system), which the machine's other load changes far less.
struct TTimes {
    double WallUs = 0;
    double CpuUs = 0;
};

// Runs a program with its output thrown away and times it, start to reaped.
TTimes runUs(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed\n";
        std::exit(1);
    }
    auto us = [](const timeval& time) { return time.tv_sec * 1e6 + time.tv_usec; };
    return {std::chrono::duration<double, std::micro>(end - start).count(),
            us(usage.ru_utime) + us(usage.ru_stime)};
}

// The median of each time on its own.
TTimes medianOf(const std::vector<TTimes>& samples)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const TTimes& sample : samples) {
        wall.push_back(sample.WallUs);
        cpu.push_back(sample.CpuUs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? strToInt(argv[1]) : 300;
    if (runs < 1 || argc > 3) {
        std::cerr << "usage: bench_cli_read [runs [OTHER-LUMIVAR-CLI]]\n";
        return 2;
    }
    sqmsim::LeSimulator simulator;
    const std::string port = std::to_string(simulator.tcpPort());
    const std::vector<std::string> cli{LUMIVAR_CLI_PATH, "read", "127.0.0.1:" + port};
    const std::vector<std::string> bare{BARE_READ_PATH, "127.0.0.1", port};
    std::vector<std::string> other;
    if (argc > 2)
        other = {argv[2], "read", "127.0.0.1:" + port};

    for (int i = 0; i < 20; ++i) {
        runUs(cli);
        runUs(bare);
        if (!other.empty())
            runUs(other);
    }
    std::vector<TTimes> cliTimes;
    std::vector<TTimes> bareTimes;
    std::vector<TTimes> otherTimes;
    for (int i = 0; i < runs; ++i) {
        // Alternating keeps all under the same load of the machine.
        cliTimes.push_back(runUs(cli));
        bareTimes.push_back(runUs(bare));
        if (!other.empty())
            otherTimes.push_back(runUs(other));
    }
    const TTimes bareMedian = medianOf(bareTimes);
    auto line = [&bareMedian](const std::string& name, const TTimes& median) {
        std::cout << "  " << name << "median " << formatFixed(median.WallUs / 1000, 2) << " ms ("
                  << formatFixed(median.CpuUs / 1000, 2) << " ms processor)";
        if (median.WallUs != bareMedian.WallUs)
            std::cout << ", ratio " << formatFixed(median.WallUs / bareMedian.WallUs, 3) << " ("
                      << formatFixed(median.CpuUs / bareMedian.CpuUs, 3) << " processor)";
        std::cout << "\n";
    };
    std::cout << "bench_cli_read: " << runs << " processes of each, loopback simulator\n";
    line("lumivar-cli read   ", medianOf(cliTimes));
    line("bare client        ", bareMedian);
    if (!other.empty())
        line(other.front() + " read ", medianOf(otherTimes));
    std::cout << "  goal: a ratio of 1.5 or less\n";
    return 0;
}
