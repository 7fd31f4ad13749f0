#pragma once

#include "reading/Reading.h"

#include <string>
#include <string_view>

// Texts the commands print.

// One line a person reads at a glance: local date and time as the window
// shows it, brightness with its unit, NELM, temperature and serial number;
// with the meter's address at the end when asked. No line end.
std::string HumanReadingLine(const TReading& Reading, bool WithMeter);

// A message on one line: each line break, with a carriage return before it,
// becomes one blank.
std::string OneLine(std::string_view Message);

// A text that came from the network, fit to print: at most MaxBytes of it
// (cut at a character, "..." after it), each control character and each byte
// that is not UTF-8 as "?".
std::string PrintableText(std::string_view Text, std::size_t MaxBytes);

// Writes Text to standard output whole. Throws Exception "Could not write to
// standard output: <reason>." when it cannot.
void WriteStandardOutput(const std::string& Text);

// "<UTC time> <meter>: <message>" and a line feed, for standard error.
std::string ReportLine(std::string_view Meter, std::string_view Message);
