#include "platform/SysfsRegistry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string ftdiBusKey = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
const std::string presentPorts = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct TUsbPort {
    std::string TtyName;
    std::string Vendor;
    std::string Product;
    std::string Serial;
    unsigned Interface = 0;
};

// The first line of a small attribute file, without surrounding blanks.
std::optional<std::string> attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), isBlank));
    line.erase(std::find_if_not(line.rbegin(), line.rend(), isBlank).base(), line.end());
    return line;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The USB port behind a terminal of class/tty: its "device" link leads to the
// port (below a USB interface) or to the interface itself; the USB device
// with its vendor, product and serial number is the interface's parent.
std::optional<TUsbPort> usbPort(const fs::directory_entry& tty)
{
    std::error_code error;
    const fs::path device = fs::canonical(tty.path() / "device", error);
    if (error)
        return std::nullopt;
    fs::path interfaceDir;
    fs::path dir = device;
    for (int level = 0; level < 3 && dir.has_relative_path(); ++level) {
        if (fs::exists(dir / "idVendor", error)) {
            if (interfaceDir.empty())
                return std::nullopt;
            TUsbPort port;
            port.TtyName = tty.path().filename().string();
            port.Vendor = upper(attribute(dir / "idVendor").value_or(""));
            port.Product = upper(attribute(dir / "idProduct").value_or(""));
            port.Serial = attribute(dir / "serial").value_or(dir.filename().string());
            if (port.Serial.empty())
                port.Serial = dir.filename().string();
            const std::string number = attribute(interfaceDir / "bInterfaceNumber").value_or("0");
            std::from_chars(number.data(), number.data() + number.size(), port.Interface, 16);
            return port;
        }
        interfaceDir = dir;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// Names in the order a person expects: the letters, then the number at the
// end by its value.
bool portOrder(const TUsbPort& a, const TUsbPort& b)
{
    const auto split = [](const std::string& name) {
        std::size_t digits = name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0)
            --digits;
        unsigned long number = 0;
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
        return std::make_pair(name.substr(0, digits), number);
    };
    const auto keyA = split(a.TtyName);
    const auto keyB = split(b.TtyName);
    if (keyA != keyB)
        return keyA < keyB;
    return a.TtyName < b.TtyName;
}

std::string threeDigits(std::size_t n)
{
    std::string text = std::to_string(n);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

} // namespace

TSysfsRegistry::TSysfsRegistry(const fs::path& SysfsRoot)
{
    std::vector<TUsbPort> ports;
    std::error_code error;
    for (fs::directory_iterator it(SysfsRoot / "class" / "tty", error), end; !error && it != end;
         it.increment(error)) {
        if (auto port = usbPort(*it))
            ports.push_back(std::move(*port));
    }
    std::sort(ports.begin(), ports.end(), portOrder);

    std::size_t ftdiCount = 0;
    std::size_t otherCount = 0;
    for (const TUsbPort& port : ports) {
        const std::string path = "/dev/" + port.TtyName;
        if (port.Vendor == "0403") {
            const char letter = static_cast<char>('A' + std::min(port.Interface, 25u));
            const std::string key = ftdiBusKey + "\\VID_" + port.Vendor + "+PID_" + port.Product +
                                    "+" + port.Serial + letter;
            setString(key + "\\0000\\Device Parameters", "PortName", path);
            setString(presentPorts, "\\Device\\VCP" + std::to_string(ftdiCount++), path);
        } else {
            setString(presentPorts, "\\Device\\USBSER" + threeDigits(otherCount++), path);
        }
    }
}
