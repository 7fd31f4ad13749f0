// One reading cycle of the Ethernet meter (Connect, ReadUnitInfo,
// ReadUnitData, Disconnect) against the in-process simulator, beside a plain
// asio client doing the same two exchanges, alternately in the same run.
// Prints the median of each and their ratio; the goal is 1.10 or less.
//
//   build/bench_sqmle [cycles]     (2000 cycles of each by default)
#include "meters/Dm_SQMLE.h"
#include "platform/Conversions.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

void meterCycle(TDmSQMLE& meter)
{
    meter.Connect();
    meter.ReadUnitInfo();
    meter.ReadUnitData();
    meter.Disconnect();
}

void rawCycle(asio::io_context& io, unsigned short port)
{
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    std::string input;
    for (const char* request : {"ix", "rx"}) {
        asio::write(socket, asio::buffer(request, 2));
        const std::size_t length = asio::read_until(socket, asio::dynamic_buffer(input), '\n');
        input.erase(0, length);
    }
    socket.close();
}

double medianUs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class Cycle>
double timeUs(Cycle&& cycle)
{
    const auto start = Clock::now();
    cycle();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? strToInt(argv[1]) : 2000;
    if (cycles < 1) {
        std::cerr << "usage: bench_sqmle [cycles]\n";
        return 2;
    }
    sqmsim::LeSimulator simulator;
    const unsigned short port = simulator.tcpPort();
    asio::io_context io;
    TDmSQMLE meter;
    meter.Host = "127.0.0.1";
    meter.TcpPort = port;
    meter.TimeoutMs = 5000;

    for (int i = 0; i < 100; ++i) {
        meterCycle(meter);
        rawCycle(io, port);
    }
    std::vector<double> meterTimes;
    std::vector<double> rawTimes;
    for (int i = 0; i < cycles; ++i) {
        // Alternating keeps both under the same load of the machine.
        meterTimes.push_back(timeUs([&] { meterCycle(meter); }));
        rawTimes.push_back(timeUs([&] { rawCycle(io, port); }));
    }
    const double meterMedian = medianUs(meterTimes);
    const double rawMedian = medianUs(rawTimes);
    const double ratio = meterMedian / rawMedian;
    std::cout << "bench_sqmle: " << cycles << " reading cycles of each, loopback simulator\n"
              << "  TDmSQMLE   median " << formatFixed(meterMedian, 1) << " us\n"
              << "  raw asio   median " << formatFixed(rawMedian, 1) << " us\n"
              << "  ratio      " << formatFixed(ratio, 3) << " (goal <= 1.10)\n";
    return 0;
}
