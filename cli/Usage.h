#pragma once

#include "platform/Conversions.h"
#include "platform/Exception.h"

#include <string>

// Arguments that do not make a command: the program ends with status 2, the
// message and the command's usage.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// Exit statuses.
inline constexpr int ExitReading = 0;     // done
inline constexpr int ExitMeterFailed = 1; // the meter failed, or its result could not be written
inline constexpr int ExitUsage = 2;       // the arguments make no command

// An option's whole number from low to high; what names the option in the
// message.
inline int wholeNumber(const std::string& text, int low, int high, const std::string& what)
{
    int value = 0;
    if (!tryStrToInt(text, value) || value < low || value > high)
        throw EUsage(what + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'.");
    return value;
}
