#include "platform/SerialDevice.h"

#include <cctype>
#include <charconv>

std::string serialDevicePath(const std::string& port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() < 4)
        return {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i])
            return {};
    }
    const char* first = port.data() + 3;
    const char* last = port.data() + port.size();
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || number == 0)
        return {};
    return "/dev/ttyS" + std::to_string(number - 1);
}
