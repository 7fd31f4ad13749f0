#include "cli/Text.h"

#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// Whether the user's terminal takes UTF-8, so that units may use "²" and "°".
bool utf8Terminal()
{
    static const bool utf8 = [] {
        const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (locale == nullptr)
            return false;
        const std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return codeset == "UTF-8";
    }();
    return utf8;
}

} // namespace

std::string HumanReadingLine(const TReading& Reading, bool WithMeter)
{
    const bool utf8 = utf8Terminal();
    std::string line = dateTimeToText(Reading.Timestamp);
    line +=
        "  " + formatFixed(Reading.Brightness, 2) + (utf8 ? " mag/arcsec\u00B2" : " mag/arcsec2");
    line += "  NELM " + formatFixed(Reading.Nelm, 1);
    line += "  " + floatToStr(Reading.Temperature) + (utf8 ? " \u00B0C" : " C");
    line += "  serial " + Reading.Serial;
    if (WithMeter)
        line += "  " + Reading.Meter;
    return line;
}

std::string OneLine(std::string_view Message)
{
    std::string line;
    line.reserve(Message.size());
    for (std::size_t i = 0; i < Message.size(); ++i) {
        const char c = Message[i];
        if (c == '\r' && i + 1 < Message.size() && Message[i + 1] == '\n')
            continue;
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return line;
}

std::string PrintableText(std::string_view Text, std::size_t MaxBytes)
{
    std::string printable;
    std::size_t i = 0;
    while (i < Text.size()) {
        const auto lead = static_cast<unsigned char>(Text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length > 1 &&
            (i + length > Text.size() || !utf8Characters(Text.substr(i, length)).has_value()))
            length = 0;
        if (printable.size() + std::max<std::size_t>(length, 1) > MaxBytes) {
            printable += "...";
            break;
        }
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F)))
            printable += '?';
        else
            printable.append(Text.substr(i, length));
        i += std::max<std::size_t>(length, 1);
    }
    return printable;
}

void WriteStandardOutput(const std::string& Text)
{
    std::error_code error;
    if (!writeToDescriptor(STDOUT_FILENO, Text, &error))
        throw Exception("Could not write to standard output: " + error.message() + ".");
}

std::string ReportLine(std::string_view Meter, std::string_view Message)
{
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    std::string line = isoUtcText(now);
    line += ' ';
    line += Meter;
    line += ": ";
    line += OneLine(Message);
    line += '\n';
    return line;
}
