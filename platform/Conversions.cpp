#include "platform/Conversions.h"

#include "platform/Exception.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool digitsAt(std::string_view text, std::size_t position, std::size_t count, int& value) noexcept
{
    if (position + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

namespace {

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void throwFloatError(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

} // namespace

bool tryStrToInt(std::string_view text, int& value) noexcept
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }

    if (i == n)
        return false;

    // One more than INT32_MAX is the magnitude of INT32_MIN.
    constexpr std::uint64_t limit = 2147483648u;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = base == 16 ? hexDigit(text[i]) : (isDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return false;
    }

    if (negative) {
        value = static_cast<int>(-static_cast<std::int64_t>(magnitude));
        return true;
    }
    if (magnitude == limit)
        return false;
    value = static_cast<int>(magnitude);
    return true;
}

int strToInt(std::string_view text)
{
    int value = 0;
    if (!tryStrToInt(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

double strToFloat(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    std::string number;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            number += '-';
        ++i;
    }

    // Mantissa: digits with at most one point.
    bool point = false;
    bool anyDigit = false;
    bool nonZeroDigit = false;
    std::string mantissa;
    for (; i < n; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            anyDigit = true;
            nonZeroDigit = nonZeroDigit || c != '0';
            mantissa += c;
        } else if (c == '.' && !point) {
            point = true;
            mantissa += c;
        } else {
            break;
        }
    }
    if (mantissa.empty())
        throwFloatError(text);
    if (!anyDigit)
        mantissa = "0"; // a lone point reads as zero

    // Exponent: any number of digits, none meaning zero. Its value is capped:
    // beyond the cap every mantissa overflows or underflows alike.
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        for (; i < n && isDigit(text[i]); ++i) {
            if (exponent < 100000)
                exponent = exponent * 10 + (text[i] - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }

    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        throwFloatError(text);

    const bool negative = !number.empty();
    if (!nonZeroDigit)
        return negative ? -0.0 : 0.0;

    number += mantissa;
    number += 'e';
    number += std::to_string(exponent);

    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                           std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Tell an underflow, which reads as zero, from an overflow, which is
        // not a valid value: compare the decimal exponent of the first
        // significant digit with zero.
        const std::size_t firstSignificant = mantissa.find_first_not_of("0.");
        const std::size_t pointAt = point ? mantissa.find('.') : mantissa.size();
        const long position = firstSignificant < pointAt
                                  ? static_cast<long>(pointAt - firstSignificant) - 1
                                  : -static_cast<long>(firstSignificant - pointAt);
        if (position + exponent < 0)
            return negative ? -0.0 : 0.0;
        throwFloatError(text);
    }
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        throwFloatError(text);
    return value;
}

std::string floatToStr(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);

    // The exponent form of the C library reads "1.5e-05"; the number text
    // writes "1.5E-5".
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-')
            sign = "-";
        exponent.erase(0, 1);
    }
    const std::size_t firstNonZero = exponent.find_first_not_of('0');
    exponent = firstNonZero == std::string::npos ? "0" : exponent.substr(firstNonZero);
    return text.substr(0, e) + "E" + sign + exponent;
}

std::string formatFixed(double value, int decimals)
{
    // A double's integral part has at most 309 digits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}
