#pragma once

#include "meters/Dm_SQMBase.h"
#include "reading/Reading.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// The readings file: comma-separated text, CR LF line ends, a header line
// first when the file is new or empty, then one line per saved reading.

inline constexpr std::string_view ReadingsHeader =
    "Date/Time,MPSAS,NELM,SerialNo,Protocol,Model,Feature,Temp(C)";

// The data line of a complete reading, with its CR LF: date-time text,
// brightness, NELM ("%.1f"), serial number, protocol, model, feature,
// temperature.
std::string ReadingLine(const TReading& Reading);
// The same of the meter's last reading. Throws what the meter's number
// accessors throw.
std::string ReadingLine(const TDmSQMBase& Meter);

// Appends the meter's data line to the file named exactly FileName (relative
// to the current folder), writing the header first when the file is empty:
// made by this call, or emptied by log rotation (create, copytruncate), which
// would otherwise leave a file of data lines without their header. False when the file cannot be
// opened, the text cannot be written whole or the file cannot be closed cleanly; bytes of a line
// that went in only in part are taken out again, so no broken line is left behind. Throws what
// ReadingLine throws, before the file is touched. Header and line go in with
// one write, so a process killed at any moment leaves no torn line.
// Error, when given, receives the system's reason for a failure.
bool AppendReading(const std::string& FileName, const TReading& Reading,
                   std::error_code* Error = nullptr);
bool AppendReading(const std::string& FileName, const TDmSQMBase& Meter);

// One data line read back. The four unit texts point into the line they were
// read from.
struct TStoredReading {
    TDateTime Timestamp = 0; // local date and time, to the second
    double Brightness = 0;
    double Nelm = 0;
    std::string_view Serial;
    std::string_view Protocol;
    std::string_view Model;
    std::string_view Feature;
    double Temperature = 0;
};

// Reads a data line, with or without its line end, back into its fields: the
// date-time text in the formats in force, or in the ISO form that a program
// running under another locale (the C locale of a service) writes,
// "2026-12-17 14:19:03" or the date alone; the numbers with "." whatever the
// locale. False for the header and for any line that is not a data line.
bool ParseReadingLine(std::string_view Line, TStoredReading& Reading);

struct TReadingsFileSummary {
    std::size_t Readings = 0; // data lines handed on
    std::size_t Skipped = 0;  // other lines: the header, broken or foreign lines
    // Of those, the lines that should have been readings and could not be
    // read: neither the header nor empty.
    std::size_t Unreadable = 0;
};

// Reads the whole file in large blocks and hands each data line, in file
// order, to Each; the reading it gets lives only during the call. Lines may
// end in CR LF or LF alone. Throws Exception, with the system's reason, when
// the file cannot be opened or read.
TReadingsFileSummary ReadReadingsFile(const std::string& FileName,
                                      const std::function<void(const TStoredReading&)>& Each);

// Reads the file backwards from its end, in blocks of BlockSize bytes, and
// hands each data line to Each, the last line first, until Each returns false
// or the file's start is reached; the lines before the one that returned
// false are never read. So a caller that wants only the newest readings (one
// night of a file that holds years) reads only those. Summary and errors as
// ReadReadingsFile; a line Each stopped at counts as handed on.
TReadingsFileSummary
ReadReadingsFileBackwards(const std::string& FileName,
                          const std::function<bool(const TStoredReading&)>& Each,
                          std::size_t BlockSize = 1 << 16);
