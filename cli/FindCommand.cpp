#include "cli/Commands.h"

#include "cli/Text.h"
#include "cli/Usage.h"
#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "platform/SysfsRegistry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <unistd.h>

namespace {

struct TFound {
    std::string Kind;    // "ethernet" or "serial"
    std::string Address; // the IP address, or the serial port
    std::string Detail;  // the hardware address, or the USB serial number
};

// "00 20 0A FF 01 9C" as the search gives it, in the usual form 00:20:0A:FF:01:9C.
std::string macText(std::string mac)
{
    std::replace(mac.begin(), mac.end(), ' ', ':');
    return mac;
}

std::string foundTable(const std::vector<TFound>& found)
{
    std::size_t width = std::string_view("ADDRESS").size();
    for (const TFound& meter : found)
        width = std::max(width, meter.Address.size());
    auto row = [width](const std::string& kind, const std::string& address,
                       const std::string& detail) {
        std::string line = kind;
        line.resize(10, ' ');
        line += address;
        line.resize(10 + width + 2, ' ');
        line += detail;
        return line + "\n";
    };
    std::string text = row("KIND", "ADDRESS", "MAC OR SERIAL NUMBER");
    for (const TFound& meter : found)
        text += row(meter.Kind, meter.Address, meter.Detail);
    return text;
}

std::string json(const std::vector<TFound>& found)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TFound& meter : found) {
        nlohmann::ordered_json entry;
        entry["kind"] = meter.Kind;
        if (meter.Kind == "ethernet") {
            entry["mac"] = meter.Detail;
            entry["address"] = meter.Address;
        } else {
            entry["port"] = meter.Address;
            entry["serial"] = meter.Detail;
        }
        list.push_back(entry);
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

int RunFind(const TFindOptions& Options)
{
    const int wait = wholeNumber(Options.Wait, 0, 60, "--wait");
    const int port = wholeNumber(Options.DiscoveryPort, 1, 65535, "--discovery-port");
    in_addr ignored{};
    if (inet_pton(AF_INET, Options.Broadcast.c_str(), &ignored) != 1)
        throw EUsage("--broadcast needs an IPv4 address, such as 255.255.255.255, not '" +
                     Options.Broadcast + "'.");

    std::vector<TFound> found;
    int status = ExitReading;

    // The serial meters first: their search only looks at the system's list
    // of devices and takes no time.
    std::vector<std::string> serials;
    std::vector<std::string> ports;
    try {
        TSysfsRegistry registry(Options.SysfsRoot);
        TDmSQMLUR().Find(&serials, &ports, registry);
        for (std::size_t i = 0; i < ports.size(); ++i)
            found.push_back({"serial", ports[i], serials[i]});
    } catch (const std::exception& error) {
        writeToDescriptor(STDERR_FILENO,
                          "The search for serial meters failed: " + OneLine(error.what()) + "\n");
        status = ExitMeterFailed;
    }

    std::vector<std::string> macs;
    std::vector<std::string> addresses;
    TDmSQMLE ethernet;
    ethernet.DiscoveryAddress = Options.Broadcast;
    ethernet.DiscoveryPort = port;
    try {
        ethernet.Find(&macs, &addresses, wait);
    } catch (const std::exception& error) {
        writeToDescriptor(STDERR_FILENO,
                          "The search for Ethernet meters failed: " + OneLine(error.what()) + "\n");
        status = ExitMeterFailed;
    }
    // What answered before a failure is listed all the same.
    for (std::size_t i = 0; i < macs.size() && i < addresses.size(); ++i)
        found.insert(found.begin() + static_cast<std::ptrdiff_t>(i),
                     {"ethernet", addresses[i], macText(macs[i])});

    std::string text;
    if (Options.Json)
        text = json(found);
    else if (found.empty())
        text = "No meter was found.\n";
    else
        text = foundTable(found);
    std::error_code error;
    if (!writeToDescriptor(STDOUT_FILENO, text, &error)) {
        writeToDescriptor(STDERR_FILENO, "Could not write the list: " + error.message() + "\n");
        return ExitMeterFailed;
    }
    return status;
}
