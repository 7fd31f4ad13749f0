/*
 * Builds the command lines and environments for child processes and picks apart the text they
 * print. A CLI run passes its arguments and environment through two helpers, then either runs to
 * its end or is handed back still running. The simulator wrapper instead blocks until the child
 * has announced its port, so a constructed object can be connected to at once. The remaining
 * functions make sample readings and addresses, split lines and count matches.
 */
#include "tests/cli/CliTest.h"

#include "platform/Conversions.h"

#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <stdexcept>
#include <thread>

namespace {

TChildProcess::TEnvironment withDefaults(TChildProcess::TEnvironment environment)
{
    // An entry the caller gave wins: with LC_ALL=th_TH.UTF-8 passed in, the C locale is not added.
    auto setUnlessGiven = [&environment](const std::string& name, const std::string& value) {
        for (const auto& entry : environment)
            if (entry.first == name)
                return;
        environment.emplace_back(name, value);
    };
    setUnlessGiven("LC_ALL", "C");
    setUnlessGiven("TZ", "UTC");
    // Never the settings of the user who runs the tests: a folder that does
    // not exist holds no settings file.
    setUnlessGiven("XDG_CONFIG_HOME", "/nonexistent");
    // Nor the state folder of that user, where queues are kept unless told:
    // one of the test program's own.
    static const TempDir state;
    // The folder is static, so it is made on the first call and shared by every later run of the
    // same test program.
    setUnlessGiven("XDG_STATE_HOME", state.path().string());
    return environment;
}

std::vector<std::string> cliArgs(const std::vector<std::string>& args)
{
    std::vector<std::string> all{CliPath};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::vector<std::string> simArgs(const std::vector<std::string>& options)
{
    // Port 0 lets the system pick a free port, which is why the constructor has to read it back
    // from the output.
    std::vector<std::string> all{SimPath, "le", "--port", "0"};
    all.insert(all.end(), options.begin(), options.end());
    return all;
}

} // namespace

TRunResult runCli(const std::vector<std::string>& Args, TChildProcess::TEnvironment Environment)
{
    return runProgram(cliArgs(Args), withDefaults(std::move(Environment)));
}

std::unique_ptr<TChildProcess> startCli(const std::vector<std::string>& Args,
                                        TChildProcess::TEnvironment Environment)
{
    return std::make_unique<TChildProcess>(cliArgs(Args), withDefaults(std::move(Environment)));
}

TSimProgram::TSimProgram(const std::vector<std::string>& Options)
    : Process(simArgs(Options))
{
    // It prints "tcp 127.0.0.1:<port>" once it listens.
    std::string line;
    // Waits for a whole line, since output may arrive in pieces and a port cut short would still
    // parse. Without one, line stays empty and the check below throws.
    Process.waitForOutput(
        [&line](const std::string& out, const std::string&) {
            const std::size_t end = out.find('\n');
            if (end == std::string::npos)
                return false;
            line = out.substr(0, end);
            return true;
        },
        std::chrono::seconds(60));
    const std::size_t colon = line.rfind(':');
    if (line.rfind("tcp ", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("sqm-sim did not start: " + Process.err());
    Port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

std::vector<std::string> linesOf(const std::string& Text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text ending in a line feed gives no extra empty line, but empty lines between others are
    // kept: "a\n\nb" gives three.
    while (start < Text.size()) {
        std::size_t end = Text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(Text.substr(start));
            break;
        }
        std::string line = Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TReading storedReading(const std::string& Meter, int Serial, TUtcTime Moment, double Brightness)
{
    TReading reading;
    reading.Meter = Meter;
    // Four zeros go before the number, so a four-digit serial fills eight digits: 3911 becomes
    // 00003911.
    SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,0000" + std::to_string(Serial));
    SetReadingUnitData(reading,
                       "r, " + formatFixed(Brightness, 2) +
                           "m,0000000004Hz,0000130978c,0000000.284s,-002.7C",
                       Moment);
    return reading;
}

std::string address(const sqmsim::LeSimulator& Simulator, std::size_t Meter)
{
    return "127.0.0.1:" + std::to_string(Simulator.tcpPort(Meter));
}

std::size_t occurrences(const std::string& Text, const std::string& Part)
{
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++count;
    return count;
}
