/*
 * Turns skyglow text files into series of samples, and a list of files and folders into the files
 * to read. A series is built in one pass: lines starting with "#" fill in the site, the zone and
 * the column positions, and the other lines become samples by the positions known at that moment,
 * so the line of column names has to come before the data it describes. Data lines that cannot be
 * read are skipped silently, while a file that cannot be opened, or column names without a
 * brightness, ends the reading with an exception.
 */
#include "nights/SkyglowSource.h"

#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Empty parts are kept, so that a part's index stays its column number: "a;;b" gives "a", "" and
// "b", and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(std::string(
            trimText(text.substr(start, at == std::string_view::npos ? at : at - start))));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// A number with "." whatever the locale, the whole text.
bool number(const std::string& text, double& value)
{
    try {
        value = strToFloat(text);
        // An infinity or NaN is refused here, but by then it is already stored in value; callers
        // must not use value after false.
        return std::isfinite(value);
    } catch (const Exception&) {
        return false;
    }
}

// The value after the key's colon, or nothing when the line is not the key's.
std::optional<std::string> headerValue(const std::string& line, std::string_view key)
{
    if (line.rfind(key, 0) != 0)
        return std::nullopt;
    // The search starts after the key, so words between key and colon are passed over: "# Position
    // (lat, lon): 48.1, 11.5" gives "48.1, 11.5". Later colons stay in the value.
    const auto colon = line.find(':', key.size());
    if (colon == std::string::npos)
        return std::nullopt;
    return std::string(trimText(std::string_view(line).substr(colon + 1)));
}

} // namespace

TSkyglowSeries ReadSkyglowSeries(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        throw ESkyglowSource(Path + " cannot be read.");
    TSkyglowSeries series;
    series.Path = Path;
    std::size_t timeColumn = 0;
    std::size_t brightnessColumn = 5;
    std::size_t temperatureColumn = 2;
    std::string line;
    int number_ = 0;
    while (std::getline(in, line)) {
        // Blank and header lines count too, so the numbers in messages match the file's own lines,
        // from 1.
        ++number_;
        // The file is opened in binary mode, so a CRLF line end may leave its "\r" here, which
        // would also make a blank line look filled.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if (auto value = headerValue(line, "# Instrument ID")) {
                series.InstrumentId = *value;
            } else if (auto position = headerValue(line, "# Position")) {
                const std::vector<std::string> parts = split(*position, ',');
                double latitude = 0;
                double longitude = 0;
                double elevation = 0;
                if (parts.size() >= 2 && number(parts[0], latitude) &&
                    number(parts[1], longitude) && std::abs(latitude) <= 90 &&
                    std::abs(longitude) <= 180) {
                    // The elevation is optional. The reset matters when number() refused an
                    // infinity that it had already stored.
                    if (parts.size() >= 3 && !number(parts[2], elevation))
                        elevation = 0;
                    series.Position = TGeoPosition{latitude, longitude, elevation};
                } else {
                    // Noted instead of thrown, so the samples are still read; a latitude of 95
                    // ends up here, for example.
                    series.PositionProblem = THeaderProblem{
                        number_, "the position \"" + *position +
                                     "\" is not a latitude and a longitude in degrees"};
                }
            } else if (auto zone = headerValue(line, "# Local timezone")) {
                series.TimeZone = *zone;
                series.TimeZoneLine = number_;
            } else if (line.rfind("# UTC Date & Time", 0) == 0) {
                // Without the "#" and the blanks that split trims, the first name is exactly "UTC
                // Date & Time". Names are separated by commas, data fields by semicolons.
                const std::vector<std::string> names = split(std::string_view(line).substr(1), ',');
                const auto at = [&](std::string_view name) {
                    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                                    names.begin());
                };
                timeColumn = at("UTC Date & Time");
                brightnessColumn = at("MSAS");
                temperatureColumn = at("Temperature"); // names.size(): none
                if (brightnessColumn == names.size())
                    throw ESkyglowSource(Path + " line " + std::to_string(number_) +
                                         ": the columns have no MSAS (the brightness).");
            }
            continue;
        }
        const std::vector<std::string> fields = split(line, ';');
        // Both indexes must exist before they are used below; with the default columns 0 and 5 a
        // line needs at least six fields.
        if (fields.size() <= std::max(timeColumn, brightnessColumn))
            continue;
        std::string time = fields[timeColumn];
        if (!time.empty() && time.back() != 'Z')
            time += 'Z';
        TNightSample sample;
        if (!number(fields[brightnessColumn], sample.Brightness) ||
            !isoTextToTime(time, sample.TimeUtc))
            continue;
        double temperature = 0;
        // A missing or unreadable temperature does not cost the reading: the sample is kept
        // without one.
        if (temperatureColumn < fields.size() && number(fields[temperatureColumn], temperature))
            sample.Temperature = temperature;
        series.Samples.push_back(sample);
    }
    return series;
}

// The order of Paths is kept, and only the files within one folder are sorted. Nothing removes
// duplicates, so a file named both by itself and through its folder is listed twice.
std::vector<std::string> SkyglowFilesIn(const std::vector<std::string>& Paths)
{
    std::vector<std::string> files;
    for (const std::string& path : Paths) {
        std::error_code error;
        // With the error code a path that does not exist gives false instead of a filesystem
        // exception, and so reaches the ESkyglowSource below.
        if (fs::is_directory(path, error)) {
            std::vector<std::string> inFolder;
            // Subfolders are not searched, and the extension must be ".dat" in lower case; a file
            // named directly may have any extension.
            for (const auto& entry : fs::directory_iterator(path, error))
                if (entry.is_regular_file(error) && entry.path().extension() == ".dat")
                    inFolder.push_back(entry.path().string());
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            throw ESkyglowSource(path + " is neither a skyglow file nor a folder of them.");
        }
    }
    return files;
}
