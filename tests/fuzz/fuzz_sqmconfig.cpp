// Reads a configuration record from any line, writes it back and reads that
// again: nothing may crash, and what the written line promises must hold.

#include "settings/Sqmconfig.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool blankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// A name or model that reads back as it was written.
bool keepsQuotedText(const std::string& text)
{
    if (text.empty())
        return true;
    if (blankOrControl(text.front()) || blankOrControl(text.back()))
        return false;
    return !(text.size() >= 2 && text.front() == '"' && text.back() == '"');
}

// An address or port name that stays one item when it is written unquoted.
bool staysOneItem(const std::string& text)
{
    if (text.empty())
        return true; // written as "(null)"
    if (text.front() == '"')
        return false;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == ',' || (code >= 1 && code <= 32))
            return false;
    }
    return true;
}

std::uint32_t expectedNumber(std::uint32_t written, std::uint32_t byDefault)
{
    return written <= 2147483647u ? written : byDefault;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const TSQMConfig config(line);
    static_cast<void>(config.AsString(false));
    const TSQMConfig back(config.AsString(true));
    const TSQMConfig defaults;

    if (keepsQuotedText(config.Name))
        fuzzCheck(back.Name == config.Name, "Name reads back");
    if (keepsQuotedText(config.Model))
        fuzzCheck(back.Model == config.Model, "Model reads back");
    if (!staysOneItem(config.IpAddress))
        return 0;
    fuzzCheck(back.IpAddress == (config.IpAddress.empty() ? "(null)" : config.IpAddress),
              "IpAddress reads back");
    fuzzCheck(back.TcpPort == config.TcpPort, "TcpPort reads back");
    fuzzCheck(back.TimeoutMs == expectedNumber(config.TimeoutMs, defaults.TimeoutMs),
              "TimeoutMs reads back");
    if (!staysOneItem(config.ComPort))
        return 0;
    fuzzCheck(back.ComPort == (config.ComPort.empty() ? "(null)" : config.ComPort),
              "ComPort reads back");
    fuzzCheck(back.BaudRate == expectedNumber(config.BaudRate, defaults.BaudRate),
              "BaudRate reads back");
    return 0;
}
