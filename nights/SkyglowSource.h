#pragma once

#include "nights/NightAnalysis.h"
#include "platform/Exception.h"

#include <optional>
#include <string>
#include <vector>

// The readings of a skyglow data file, whichever program wrote it: the
// columns are found by the header's line of column names ("# UTC Date &
// Time, Local Date & Time, Temperature, Voltage, MSAS, Record type"), the
// site by its "# Position" line and the zone by "# Local timezone". A file
// without the line of column names is read as this program writes them
// (UTC time first, brightness sixth).

class ESkyglowSource : public Exception {
public:
    using Exception::Exception;
};

// A header value that is there but cannot be read: the file and the line
// are named, for a message when nothing else gives the value.
struct THeaderProblem {
    int Line = 0;
    std::string Text; // what is wrong, without the file
};

struct TSkyglowSeries {
    std::string Path;
    std::string InstrumentId; // "" when the header has none
    std::optional<TGeoPosition> Position;
    std::optional<THeaderProblem> PositionProblem;
    std::string TimeZone; // "" when the header has none
    int TimeZoneLine = 0;
    std::vector<TNightSample> Samples;
};

// Reads a whole file. Throws ESkyglowSource naming the file when it cannot
// be read, or when the line of column names has no UTC time or no MSAS.
TSkyglowSeries ReadSkyglowSeries(const std::string& Path);

// The files a list of paths names: each file itself, each folder's ".dat"
// files, in name order. Throws ESkyglowSource for a path that is neither.
std::vector<std::string> SkyglowFilesIn(const std::vector<std::string>& Paths);
