#include "tests/support/ShareProgram.h"

#include <csignal>
#include <regex>
#include <stdexcept>

TShareProgram::TShareProgram(std::unique_ptr<TChildProcess> Started)
    : Process(std::move(Started))
{
    const std::regex started(R"(on 127\.0\.0\.1:(\d+)(, discovery on UDP port (\d+))?\.)");
    // The match points into a copy of its own: the program's output grows on
    // another thread.
    std::string err;
    std::smatch match;
    Process->waitForOutput(
        [&](const std::string&, const std::string& text) {
            err = text;
            return std::regex_search(err, match, started);
        },
        std::chrono::seconds(60));
    if (match.empty())
        throw std::runtime_error("share did not start: " + Process->err());
    Port = std::stoi(match[1]);
    if (match[3].matched)
        DiscoveryPort = std::stoi(match[3]);
}

int TShareProgram::stop()
{
    Process->signal(SIGTERM);
    return Process->wait(std::chrono::seconds(60)).value_or(-1);
}
