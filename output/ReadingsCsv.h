#pragma once

#include "reading/Reading.h"

#include <string>
#include <string_view>

// The CSV that export writes: the readings file's columns, its local date and
// time written the ISO way whatever the user's locale says (2026-12-17
// 22:05:07, never a Buddhist-era year or a day before the month), and the
// reading's UTC time in ISO 8601 as a column of its own, so that readings
// from several zones, or from the repeated hour of a clock change, sort and
// compare. Fields are quoted as RFC 4180 says; lines end in CR LF. The
// window's readings file stays as it is (settings/ReadingsFile.h).

inline constexpr std::string_view ReadingsCsvHeader =
    "Date/Time,MPSAS,NELM,SerialNo,Protocol,Model,Feature,Temp(C),UTC";

// The line of a reading, with its CR LF.
std::string ReadingsCsvLine(const TReading& Reading);

// A text as a field: as it is, or between double quotes, each one in it
// doubled, when it holds a double quote, a comma or a control character
// (line breaks among them).
std::string CsvField(std::string_view Text);
