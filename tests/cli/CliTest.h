#pragma once

#include "reading/Reading.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Running lumivar-cli and the sqm-sim program in the tests.

namespace sqmsim {
class LeSimulator;
}

inline const std::string CliPath = LUMIVAR_CLI_PATH;
inline const std::string SimPath = SQM_SIM_PATH;

// lumivar-cli with the arguments, to its end; the environment gets the C
// locale, UTC and no settings file unless the test sets them.
TRunResult runCli(const std::vector<std::string>& Args,
                  TChildProcess::TEnvironment Environment = {});

// lumivar-cli started with the arguments, to be watched while it runs.
std::unique_ptr<TChildProcess> startCli(const std::vector<std::string>& Args,
                                        TChildProcess::TEnvironment Environment = {});

// The sqm-sim program playing an SQM-LE on a port of its own choice.
class TSimProgram {
public:
    explicit TSimProgram(const std::vector<std::string>& Options);
    unsigned short port() const { return Port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(Port); }

private:
    TChildProcess Process;
    unsigned short Port = 0;
};

// The lines of a text, without their line ends; a last line without one is
// kept as it is.
std::vector<std::string> linesOf(const std::string& Text);

// A complete reading of a meter with serial number Serial, as a store keeps
// it: its unit information and its reply of Brightness at Moment.
TReading storedReading(const std::string& Meter, int Serial, TUtcTime Moment, double Brightness);

// The loopback address of a simulated SQM-LE, of its first meter or of Meter.
std::string address(const sqmsim::LeSimulator& Simulator, std::size_t Meter = 0);

// How many times Part occurs in Text.
std::size_t occurrences(const std::string& Text, const std::string& Part);
