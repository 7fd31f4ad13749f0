// A whole lumivar-cli read, process start to exit, against the in-process
// SQM-LE simulator, beside a bare client program (bench/bare_read) that makes
// the same two exchanges in a process of its own, alternately in the same
// run. Prints the median of each and their ratio; the goal is 1.5 or less, so
// that starting the program costs little beside the exchange itself. Another
// lumivar-cli (one built from an earlier commit, say) is timed in the same
// run when given, so that a change is measured under the same load.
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a program with its output thrown away and times it, start to reaped.
double runUs(const std::vector<std::string>& args)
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
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed\n";
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double medianUs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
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
    std::vector<double> cliTimes;
    std::vector<double> bareTimes;
    std::vector<double> otherTimes;
    for (int i = 0; i < runs; ++i) {
        // Alternating keeps all under the same load of the machine.
        cliTimes.push_back(runUs(cli));
        bareTimes.push_back(runUs(bare));
        if (!other.empty())
            otherTimes.push_back(runUs(other));
    }
    const double cliMedian = medianUs(cliTimes);
    const double bareMedian = medianUs(bareTimes);
    std::cout << "bench_cli_read: " << runs << " processes of each, loopback simulator\n"
              << "  lumivar-cli read   median " << formatFixed(cliMedian / 1000, 2) << " ms\n"
              << "  bare client        median " << formatFixed(bareMedian / 1000, 2) << " ms\n"
              << "  ratio              " << formatFixed(cliMedian / bareMedian, 3)
              << " (goal <= 1.5)\n";
    if (!other.empty()) {
        const double otherMedian = medianUs(otherTimes);
        std::cout << "  " << other.front() << " read median " << formatFixed(otherMedian / 1000, 2)
                  << " ms, ratio " << formatFixed(otherMedian / bareMedian, 3) << "\n";
    }
    return 0;
}
