#include "output/SkyglowReader.h"

#include "output/SkyglowFile.h"
#include "platform/Conversions.h"

#include <date/date.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

// "YYYY-MM-DDTHH:mm:ss.fff", a real date and time of day.
std::optional<TUtcTime> utcTime(std::string_view text)
{
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) ||
        !digitsAt(text, 17, 2, second) || !digitsAt(text, 20, 3, millisecond))
        return std::nullopt;
    const date::year_month_day date{date::year(year), date::month(static_cast<unsigned>(month)),
                                    date::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    using namespace std::chrono;
    return TUtcTime(date::sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                    seconds(second) + milliseconds(millisecond));
}

std::optional<double> fieldNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    try {
        const double value = strToFloat(text);
        if (std::isfinite(value))
            return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

// "YYYYMMDD_120000_" of the night that a moment belongs to.
std::string nightPrefix(const TTimeZone& zone, TUtcTime moment)
{
    const std::string name = SkyglowFileName(zone.ToLocal(moment), "");
    return name.substr(0, name.size() - std::string_view(".dat").size());
}

} // namespace

std::optional<TSkyglowRecord> ParseSkyglowLine(std::string_view Line)
{
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    if (Line.empty() || Line.front() == '#')
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = Line.find(';', start);
        fields.push_back(Line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (fields.size() < 6)
        return std::nullopt;
    const auto time = utcTime(fields[0]);
    const auto temperature = fieldNumber(fields[2]);
    const auto brightness = fieldNumber(fields[5]);
    if (!time || !temperature || !brightness)
        return std::nullopt;
    return TSkyglowRecord{*time, *temperature, *brightness};
}

std::vector<TSkyglowRecord> ReadSkyglowRecords(const std::string& Path)
{
    std::vector<TSkyglowRecord> records;
    std::ifstream file(Path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (const auto record = ParseSkyglowLine(line))
            records.push_back(*record);
    }
    return records;
}

std::vector<std::string> SkyglowFilesBetween(const std::string& Folder, const TTimeZone& Zone,
                                             TUtcTime From, TUtcTime To,
                                             const std::string& InstrumentId,
                                             const std::string& DeviceType)
{
    std::vector<std::string> prefixes;
    const auto addNight = [&](TUtcTime moment) {
        const std::string prefix = nightPrefix(Zone, moment);
        if (prefixes.empty() || prefixes.back() != prefix)
            prefixes.push_back(prefix);
    };
    // Nights last 23 to 25 hours: a step of 12 meets every one of them.
    for (TUtcTime moment = From; moment < To; moment += std::chrono::hours(12))
        addNight(moment);
    if (To > From)
        addNight(To - std::chrono::milliseconds(1));

    std::vector<std::string> paths;
    std::error_code error;
    if (!InstrumentId.empty()) {
        for (const std::string& prefix : prefixes) {
            const fs::path path = fs::path(Folder) / (prefix + InstrumentId + ".dat");
            if (fs::is_regular_file(path, error))
                paths.push_back(path.string());
        }
        return paths;
    }

    // The newest of each night's files named after the device type.
    std::map<std::string, std::pair<fs::file_time_type, fs::path>> newest;
    for (const auto& entry : fs::directory_iterator(Folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 16 + 4 || name.compare(name.size() - 4, 4, ".dat") != 0)
            continue;
        const std::string prefix = name.substr(0, 16);
        const std::string id = name.substr(16, name.size() - 16 - 4);
        if (id != DeviceType && id.rfind(DeviceType + "-", 0) != 0)
            continue;
        std::error_code entryError;
        if (!entry.is_regular_file(entryError))
            continue;
        const auto written = entry.last_write_time(entryError);
        const auto found = newest.find(prefix);
        if (found == newest.end() || written > found->second.first)
            newest[prefix] = {written, entry.path()};
    }
    for (const std::string& prefix : prefixes) {
        if (const auto found = newest.find(prefix); found != newest.end())
            paths.push_back(found->second.second.string());
    }
    return paths;
}
