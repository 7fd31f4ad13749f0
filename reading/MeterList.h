#pragma once

#include "reading/MeterAddress.h"

#include <chrono>
#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// A network's meters in one text file: one meter address a line (the forms of
// ParseMeterAddress), blanks around it ignored; blank lines and everything
// from a "#" on are comments:
//
//   # the roof
//   192.168.1.50
//   sqm-east.local:10001   # the east dome
//   /dev/ttyUSB0
//
// The file is read a line at a time, within bounds, so that a file that is
// no list (/dev/zero, a log) is refused by its first line that breaks them
// rather than read into memory whole.
inline constexpr std::size_t MaxMeterListLineLength = 1024;
inline constexpr std::size_t MaxMeterListLines = 100000;
inline constexpr std::size_t MaxListedMeters = 10000;

// Reads such a list; Name names it in messages and in each address's Origin.
// Throws EMeterAddress, the message naming the list and the line, for a line
// that names no meter or breaks a bound.
std::vector<TMeterAddress> ParseMeterList(std::istream& Input, const std::string& Name);
std::vector<TMeterAddress> ParseMeterList(std::string_view Text, const std::string& Name);

// Reads the file; throws EMeterAddress also when it cannot be read or names no
// meter.
std::vector<TMeterAddress> ReadMeterList(const std::string& FileName);

// Whether two addresses reach the same meter: "sqm" and "SQM:10001", or
// "COM1" and "com1".
bool SameMeter(const TMeterAddress& First, const TMeterAddress& Second);

// Throws EMeterAddress naming the first meter that the list holds twice, and
// where each was given: two readings of one meter at once would make the
// meter refuse one of them, and its readings would go out twice.
void CheckDistinctMeters(const std::vector<TMeterAddress>& Meters);

// The same for addresses that differ as texts but reach one meter: host
// names that stand for a common address with the same port ("localhost:P"
// and "127.0.0.1:P"), serial ports that lead to one device (a link of
// /dev/serial/by-id and the device it names, COM1 and /dev/ttyS0). The
// names are looked up at once, at most LookupWait in all; a name without
// an answer by then is compared by its text alone, so a logger still starts
// while a name server is away.
void CheckDistinctEndpoints(const std::vector<TMeterAddress>& Meters,
                            std::chrono::milliseconds LookupWait = std::chrono::seconds(5));
