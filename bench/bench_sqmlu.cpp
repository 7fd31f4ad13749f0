// One reading exchange ("rx", 57 bytes back) with an SQM-LU played by the
// simulator on a pseudo-terminal: through the meter class (purge, request,
// timed read, purge) against a bare termios client doing the same exchange,
// in the same run, rounds taking turns. Prints the medians and their ratio.
#include "meters/Dm_SQMLUR.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 30; // a multiple of 3: see main
constexpr int exchangesPerRound = 100;
constexpr int replyBytes = 57;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void meterRound(const std::string& path, std::vector<double>& samples)
{
    TDmSQMLUR meter;
    meter.SetPort(path);
    meter.Connect();
    for (int i = 0; i < exchangesPerRound; ++i) {
        const auto start = Clock::now();
        meter.ReadUnitData();
        samples.push_back(microseconds(Clock::now() - start));
    }
    meter.Disconnect();
}

// A bare termios client doing the same exchange: a raw non-blocking line,
// the purge, the request, poll() and read() until the reply's 57 bytes are in
// (each wait bounded, as the meter's are), and the purge after it. With
// Blocking set it reads on a blocking line instead, with no bound on the
// wait: the floor of what any client can do, which cannot keep the time-outs.
void rawRound(const std::string& path, bool blocking, std::vector<double>& samples)
{
    const int fd =
        ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK));
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B115200);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &line);
    char reply[replyBytes];
    for (int i = 0; i < exchangesPerRound; ++i) {
        const auto start = Clock::now();
        ::tcflush(fd, TCIFLUSH);
        if (::write(fd, "rx", 2) != 2)
            throw std::runtime_error("request not sent");
        int got = 0;
        while (got < replyBytes) {
            if (!blocking) {
                pollfd watch{fd, POLLIN, 0};
                if (::poll(&watch, 1, got == 0 ? 5000 : 500) <= 0)
                    throw std::runtime_error("no reply");
            }
            const ssize_t n = ::read(fd, reply + got, static_cast<std::size_t>(replyBytes - got));
            if (n <= 0)
                throw std::runtime_error("no reply");
            got += static_cast<int>(n);
        }
        ::tcflush(fd, TCIFLUSH);
        samples.push_back(microseconds(Clock::now() - start));
    }
    ::close(fd);
}

} // namespace

int main()
{
    sqmsim::LuSimulator simulator;
    const std::string path = simulator.devicePath();
    std::vector<double> meter;
    std::vector<double> raw;
    std::vector<double> blocking;
    // A round of each first, unmeasured, to warm caches and the simulator.
    std::vector<double> warmUp;
    meterRound(path, warmUp);
    rawRound(path, false, warmUp);
    rawRound(path, true, warmUp);
    for (int round = 0; round < rounds; ++round) {
        // Each takes every place in the order in turn.
        switch (round % 3) {
        case 0:
            meterRound(path, meter);
            rawRound(path, false, raw);
            rawRound(path, true, blocking);
            break;
        case 1:
            rawRound(path, false, raw);
            rawRound(path, true, blocking);
            meterRound(path, meter);
            break;
        default:
            rawRound(path, true, blocking);
            meterRound(path, meter);
            rawRound(path, false, raw);
            break;
        }
    }
    const double meterMedian = median(meter);
    const double rawMedian = median(raw);
    const double blockingMedian = median(blocking);
    std::printf("rx exchange over a pseudo-terminal, %d exchanges each\n",
                rounds * exchangesPerRound);
    std::printf("  TDmSQMLUR::ReadUnitData        median %8.1f us\n", meterMedian);
    std::printf("  raw termios, poll and read     median %8.1f us\n", rawMedian);
    std::printf("  raw termios, blocking read     median %8.1f us (no time-outs)\n",
                blockingMedian);
    std::printf("  ratio to the raw exchange      %.3f (goal 1.10 or less)\n",
                meterMedian / rawMedian);
    std::printf("  ratio to the blocking floor    %.3f\n", meterMedian / blockingMedian);
    return 0;
}
