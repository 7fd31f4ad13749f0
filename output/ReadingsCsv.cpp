#include "output/ReadingsCsv.h"

#include "meters/Nelm.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"

std::string CsvField(std::string_view Text)
{
    bool quote = false;
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        quote = quote || c == '"' || c == ',' || byte < 0x20 || byte == 0x7f;
    }
    if (!quote)
        return std::string(Text);
    std::string field = "\"";
    for (const char c : Text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string ReadingsCsvLine(const TReading& Reading)
{
    // "2026-12-17T22:05:07.123+01:00": the date and the time to the second,
    // as the readings file has it.
    std::string local = isoLocalText(Reading.TimeUtc, Reading.UtcOffsetSeconds).substr(0, 19);
    local[10] = ' ';
    std::string line = local;
    for (const std::string& field :
         {floatToStr(Reading.Brightness), formatFixed(nelmFromBrightness(Reading.Brightness), 1),
          CsvField(Reading.Serial), CsvField(Reading.Protocol), CsvField(Reading.Model),
          CsvField(Reading.Feature), floatToStr(Reading.Temperature),
          isoUtcText(Reading.TimeUtc)}) {
        line += ',';
        line += field;
    }
    line += "\r\n";
    return line;
}
