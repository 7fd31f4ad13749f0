#include "reading/MeterList.h"

#include "platform/SerialDevice.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <csignal>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads a line without its line feed into line; false at the end of the
// input. Throws, with Where, for a line longer than the bound.
bool readLine(std::streambuf& input, std::string& line, const std::string& where)
{
    line.clear();
    int c = input.sbumpc();
    if (c == std::char_traits<char>::eof())
        return false;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = input.sbumpc()) {
        if (line.size() == MaxMeterListLineLength)
            throw EMeterAddress(where + " is longer than " +
                                std::to_string(MaxMeterListLineLength) +
                                " characters: a line holds one meter address, and perhaps a "
                                "comment.");
        line.push_back(static_cast<char>(c));
    }
    return true;
}

// An address with where it was given, for messages.
std::string named(const TMeterAddress& meter)
{
    return meter.Origin.empty() ? meter.Text : meter.Text + " (" + meter.Origin + ")";
}

[[noreturn]] void refuseTwice(const TMeterAddress& first, const TMeterAddress& second,
                              const std::string& common)
{
    std::string twice;
    if (first.Text == second.Text) {
        twice = "The meter " + first.Text + " is listed twice";
        if (!first.Origin.empty() || !second.Origin.empty())
            twice += " (" + (first.Origin.empty() ? "the command line" : first.Origin) + "; " +
                     (second.Origin.empty() ? "the command line" : second.Origin) + ")";
    } else {
        twice = named(first) + " and " + named(second) + " are the same meter";
        if (!common.empty())
            twice += ", " + common;
    }
    throw EMeterAddress(twice + ": list each meter once.");
}

// The addresses a host name stands for, as texts ("127.0.0.1", "::1");
// none when it cannot be looked up.
std::set<std::string> addressesOf(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::set<std::string> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            addresses.insert(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Looks the names up at once, a few threads sharing them, and gives what
// came back within Wait. The system's resolver bounds no look-up (a name
// server that has gone away holds each for many seconds), so threads whose
// look-up is still running then are left to end on their own; they hold
// their own share of what they write to.
std::map<std::string, std::set<std::string>> lookUp(const std::set<std::string>& names,
                                                    std::chrono::milliseconds wait)
{
    struct TShared {
        std::mutex Lock;
        std::condition_variable Answered;
        std::deque<std::string> Waiting;
        std::map<std::string, std::set<std::string>> Found;
        std::size_t Left = 0;
    };
    const auto shared = std::make_shared<TShared>();
    shared->Waiting.assign(names.begin(), names.end());
    shared->Left = names.size();
    constexpr std::size_t mostThreads = 16;
    // The threads take no signal, and keep none from the thread meant for
    // them (the logger's, which blocks them everywhere else): a stop signal
    // that came to a thread still looking up would end the program at once.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (std::size_t i = 0; i < std::min(names.size(), mostThreads); ++i)
        std::thread([shared] {
            for (;;) {
                std::string name;
                {
                    const std::lock_guard lock(shared->Lock);
                    if (shared->Waiting.empty())
                        return;
                    name = std::move(shared->Waiting.front());
                    shared->Waiting.pop_front();
                }
                std::set<std::string> addresses = addressesOf(name);
                {
                    const std::lock_guard lock(shared->Lock);
                    shared->Found[name] = std::move(addresses);
                    --shared->Left;
                }
                shared->Answered.notify_all();
            }
        }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    std::unique_lock lock(shared->Lock);
    shared->Answered.wait_for(lock, wait, [&shared] { return shared->Left == 0; });
    shared->Waiting.clear();
    return shared->Found;
}

// The device a serial port leads to, links followed; the port as given when
// it leads nowhere.
std::string deviceOf(const std::string& port)
{
    const std::string path = serialDevicePath(port);
    if (path.empty())
        return port;
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
}

} // namespace

std::vector<TMeterAddress> ParseMeterList(std::istream& Input, const std::string& Name)
{
    std::vector<TMeterAddress> meters;
    std::string text;
    for (std::size_t number = 1;; ++number) {
        const std::string where = Name + ", line " + std::to_string(number);
        if (!readLine(*Input.rdbuf(), text, where))
            break;
        if (number > MaxMeterListLines)
            throw EMeterAddress(where + ": a meter list may be at most " +
                                std::to_string(MaxMeterListLines) + " lines long.");
        std::string_view line = text;
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (meters.size() == MaxListedMeters)
            throw EMeterAddress(where + ": a meter list may name at most " +
                                std::to_string(MaxListedMeters) + " meters.");
        try {
            meters.push_back(ParseMeterAddress(std::string(line)));
        } catch (const EMeterAddress& error) {
            throw EMeterAddress(where + ": " + error.Message());
        }
        meters.back().Origin = where;
    }
    return meters;
}

std::vector<TMeterAddress> ParseMeterList(std::string_view Text, const std::string& Name)
{
    std::istringstream input{std::string(Text)};
    return ParseMeterList(input, Name);
}

std::vector<TMeterAddress> ReadMeterList(const std::string& FileName)
{
    std::error_code folder;
    if (std::filesystem::is_directory(FileName, folder))
        throw EMeterAddress("The meter list " + FileName + " is a folder, not a file.");
    std::ifstream file(FileName, std::ios::binary);
    if (!file) {
        const int code = errno;
        throw EMeterAddress("The meter list " + FileName + " cannot be read: " +
                            std::error_code(code, std::system_category()).message() + ".");
    }
    std::vector<TMeterAddress> meters = ParseMeterList(file, FileName);
    if (meters.empty())
        throw EMeterAddress("The meter list " + FileName + " names no meter.");
    return meters;
}

bool SameMeter(const TMeterAddress& First, const TMeterAddress& Second)
{
    if (First.Kind != Second.Kind)
        return false;
    if (First.Kind == TMeterAddress::TKind::Ethernet)
        return First.TcpPort == Second.TcpPort && sameText(First.Host, Second.Host);
    // A serial port by path is case-sensitive; by its Windows name, not.
    if (First.Port.front() == '/' || Second.Port.front() == '/')
        return First.Port == Second.Port;
    return sameText(First.Port, Second.Port);
}

void CheckDistinctMeters(const std::vector<TMeterAddress>& Meters)
{
    for (std::size_t i = 0; i < Meters.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (SameMeter(Meters[j], Meters[i]))
                refuseTwice(Meters[j], Meters[i], {});
}

void CheckDistinctEndpoints(const std::vector<TMeterAddress>& Meters,
                            std::chrono::milliseconds LookupWait)
{
    std::set<std::string> hosts;
    for (const TMeterAddress& meter : Meters)
        if (meter.Kind == TMeterAddress::TKind::Ethernet)
            hosts.insert(meter.Host);
    const std::map<std::string, std::set<std::string>> addresses = lookUp(hosts, LookupWait);

    // Each meter's endpoints: "address port" for an Ethernet meter, the
    // device for a serial one; the first meter to reach one keeps it.
    std::map<std::string, std::size_t> reached;
    for (std::size_t i = 0; i < Meters.size(); ++i) {
        const TMeterAddress& meter = Meters[i];
        std::set<std::string> endpoints;
        if (meter.Kind == TMeterAddress::TKind::Serial) {
            endpoints.insert(deviceOf(meter.Port));
        } else if (const auto found = addresses.find(meter.Host); found != addresses.end()) {
            for (const std::string& address : found->second)
                endpoints.insert(address + " port " + std::to_string(meter.TcpPort));
        }
        for (const std::string& endpoint : endpoints) {
            const auto [first, isNew] = reached.emplace(endpoint, i);
            if (!isNew && first->second != i)
                refuseTwice(Meters[first->second], meter, "at " + endpoint);
        }
    }
}
