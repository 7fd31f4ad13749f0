// sqm-sim: plays a Sky Quality Meter for tests, benchmarks and the demo.
#include "tools/sqm-sim/LuSimulator.h"
#include "tools/sqm-sim/SimMeter.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void usage(std::ostream& out)
{
    out << "usage: sqm-sim [meter options]\n"
           "Prints the replies of a simulated meter.\n"
           "usage: sqm-sim lu [meter options]\n"
           "Plays an SQM-LU on a pseudo-terminal and prints its device path.\n\n"
        << sqmsim::meterOptionsHelp();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "lu")
        return sqmsim::runLuMode({args.begin() + 1, args.end()});
    sqmsim::MeterSettings settings;
    try {
        for (std::size_t i = 0; i < args.size();) {
            if (args[i] == "--help" || args[i] == "-h") {
                usage(std::cout);
                return 0;
            }
            const int taken = sqmsim::parseMeterOption(args, i, settings);
            if (taken == 0)
                throw std::invalid_argument("unknown option '" + args[i] + "'");
            i += static_cast<std::size_t>(taken);
        }
    } catch (const std::invalid_argument& error) {
        std::cerr << "sqm-sim: " << error.what() << "\n";
        usage(std::cerr);
        return 2;
    }
    std::cout << sqmsim::unitInfoReply(settings) << sqmsim::readingReply(settings);
    return 0;
}
