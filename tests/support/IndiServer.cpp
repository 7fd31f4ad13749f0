#include "tests/support/IndiServer.h"

#include "platform/Conversions.h"
#include "platform/Exception.h"
#include "tests/support/Programs.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Long enough for the driver under a loaded machine; a driver that answers
// at all answers within a second.
constexpr std::chrono::seconds Patience{60};

const char* const Package = "indi-bin";

// The TCP port a process listens on, asked of the system (/proc) since
// indiserver, given port 0, does not say which it got; 0 while it has none.
int listeningPort(pid_t pid)
{
    std::set<std::string> sockets;
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto entry = fs::directory_iterator(fds, error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        const std::string target = fs::read_symlink(entry->path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0)
            sockets.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && sockets.count(inode) != 0)
                return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        }
    }
    return 0;
}

} // namespace

std::string TIndiSqmDriver::missing()
{
    std::string missing;
    for (const char* program : {"indiserver", "indi_sqm_weather", "indi_getprop", "indi_setprop"}) {
        try {
            findProgram(program, Package);
        } catch (const std::runtime_error& error) {
            missing += (missing.empty() ? "" : "; ") + std::string(error.what());
        }
    }
    return missing;
}

TIndiSqmDriver::TIndiSqmDriver()
    : GetProp(findProgram("indi_getprop", Package))
    , SetProp(findProgram("indi_setprop", Package))
{
    Server = std::make_unique<TChildProcess>(
        std::vector<std::string>{findProgram("indiserver", Package), "-p", "0", "-u",
                                 Folder.file("indiserver"),
                                 findProgram("indi_sqm_weather", Package)},
        TChildProcess::TEnvironment{{"HOME", Folder.path().string()}});
    const auto deadline = Clock::now() + Patience;
    while ((Port = listeningPort(Server->pid())) == 0) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("indiserver did not listen: " + Server->err());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TIndiSqmDriver::~TIndiSqmDriver()
{
    Server->signal(SIGTERM);
    Server->wait(Patience);
}

std::string TIndiSqmDriver::err() const
{
    return Server->err();
}

void TIndiSqmDriver::connectTcp(const std::string& Host, int MeterPort)
{
    waitFor("SQM.CONNECTION_MODE.CONNECTION_TCP");
    set("SQM.CONNECTION_MODE.CONNECTION_SERIAL=Off;CONNECTION_TCP=On");
    waitFor("SQM.DEVICE_ADDRESS.PORT");
    set("SQM.DEVICE_ADDRESS.ADDRESS=" + Host + ";PORT=" + std::to_string(MeterPort));
    set("SQM.CONNECTION.CONNECT=On");
}

std::map<std::string, std::string> TIndiSqmDriver::properties(const std::vector<std::string>& Names,
                                                              int Seconds) const
{
    // Named without a wildcard, the elements end indi_getprop's wait as soon
    // as all have come.
    std::vector<std::string> args{GetProp, "-p", std::to_string(Port), "-t",
                                  std::to_string(Seconds)};
    args.insert(args.end(), Names.begin(), Names.end());
    const TRunResult result = runProgram(args, {}, std::chrono::seconds(Seconds + 30));
    std::map<std::string, std::string> properties;
    std::istringstream lines(result.Out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return properties;
}

std::optional<double> TIndiSqmDriver::number(const std::string& Name) const
{
    const auto found = properties({Name});
    if (found.count(Name) == 0)
        return std::nullopt;
    try {
        return strToFloat(found.at(Name));
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

void TIndiSqmDriver::set(const std::string& Assignment) const
{
    const TRunResult result =
        runProgram({SetProp, "-p", std::to_string(Port), Assignment}, {}, Patience);
    if (result.Status != 0)
        throw std::runtime_error("indi_setprop " + Assignment + ": " + result.Err);
}

void TIndiSqmDriver::waitFor(const std::string& Name) const
{
    const auto deadline = Clock::now() + Patience;
    while (properties({Name}).count(Name) == 0)
        if (Clock::now() >= deadline)
            throw std::runtime_error("INDI's SQM driver did not define " + Name + ": " + err());
}
