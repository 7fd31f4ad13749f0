#pragma once

#include <cstdint>
#include <string>

// One meter configuration as the user last left it, and its one-line text
// form, the value the settings file keeps under "Config-1".
//
// The line holds seven items in this order: Name, Model, IpAddress, TcpPort,
// TimeoutMs, ComPort, BaudRate, joined by ", ". Reading a line never fails:
// a missing item or a number that does not convert leaves its member at the
// default, and items after the seventh are ignored.
class TSQMConfig {
public:
    std::string Name;
    std::string Model;
    std::string ComPort;
    std::uint32_t BaudRate = 115200;
    std::string IpAddress;
    std::uint32_t TcpPort = 10001;
    std::uint32_t TimeoutMs = 8000;

    TSQMConfig() = default;

    // Reads a record from a line as AsString writes it.
    //
    // Items are separated by a comma, by blanks and control characters (codes
    // 1 to 32), or by both; an item that begins with a double quote runs to the
    // next double quote that is not doubled, and a doubled one inside stands for
    // one. A hand-edited line whose opening double quote is never closed gives
    // an item that runs to the end of the line, its doubled quotes made one:
    // well-formed items before it are read as usual.
    explicit TSQMConfig(const std::string& Line);

    // The one-line text form. With quoted true, Name and Model stand between
    // double quotes (inner ones doubled); an unquoted empty text is written as
    // "(null)". TcpPort is written as a signed number, the other two unsigned.
    std::string AsString(bool quoted) const;

    bool operator==(const TSQMConfig&) const = default;
};
