#include "output/SkyglowFile.h"

#include "astro/SunMoon.h"
#include "lumivar/Version.h"
#include "platform/Conversions.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* skyglowLineEnd = "\r\n";

// A meter's reply as a header text: without its line end, and with any byte
// that the format's plain ASCII cannot hold shown as "?".
std::string replyText(std::string reply)
{
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    for (char& c : reply) {
        if (c < 32 || c > 126)
            c = '?';
    }
    return reply;
}

// A site text in the header, which holds only ASCII: its transliteration,
// within the length of a site text so that the line stays within bounds.
std::string headerText(const std::string& text)
{
    std::string ascii = asciiTransliteration(text);
    if (ascii.size() > MaxSiteTextLength)
        ascii.resize(MaxSiteTextLength);
    return ascii;
}

std::string dateText(TLocalTime moment)
{
    // "YYYY-MM-DDT..." of the moment, without the dashes.
    const std::string iso = isoDateTimeText(moment);
    return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

std::string systemError(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Closes a descriptor on every way out.
struct TDescriptor {
    int Fd = -1;
    ~TDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Writes all of bytes with one write call; a short write is undone, so the
// file never keeps part of a line. Returns 0 or the system's error number.
int appendWhole(int fd, const std::string& bytes)
{
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return errno;
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(bytes.size()))
        return 0;
    const int error = written < 0 ? errno : ENOSPC;
    [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
    return error;
}

// The "Number of fields per line" of a file's header, read from its start;
// nothing for a file without one.
std::optional<int> fieldsPerLine(int fd)
{
    // The header's lines are at most 150 characters long, 35 of them.
    char start[8192];
    ssize_t size = -1;
    do {
        size = ::pread(fd, start, sizeof start, 0);
    } while (size < 0 && errno == EINTR);
    if (size <= 0)
        return std::nullopt;
    const std::string_view header(start, static_cast<std::size_t>(size));
    const std::string_view key = "# Number of fields per line:";
    for (std::size_t at = 0; at < header.size();) {
        const std::size_t end = std::min(header.find('\n', at), header.size());
        const std::string_view line = header.substr(at, end - at);
        if (line.empty() || line.front() != '#' || line.rfind("# END OF HEADER", 0) == 0)
            break;
        if (line.rfind(key, 0) == 0) {
            int fields = 0;
            if (!tryStrToInt(trimText(line.substr(key.size())), fields))
                return std::nullopt;
            return fields;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::string withoutLeadingZeros(const std::string& Field)
{
    const std::size_t first = Field.find_first_not_of("0 ");
    if (first == std::string::npos)
        return Field.empty() ? Field : "0";
    std::string rest = Field.substr(first);
    while (!rest.empty() && rest.back() == ' ')
        rest.pop_back();
    return rest;
}

std::string SkyglowDeviceType(const TMeterSetup& Setup)
{
    if (Setup.Address.Kind == TMeterAddress::TKind::Ethernet)
        return "SQM-LE";
    if (Setup.Model == TMeterModel::LU)
        return "SQM-LU";
    if (Setup.Model == TMeterModel::LR)
        return "SQM-LR";
    auto isUsbPort = [](const std::filesystem::path& path) {
        const std::string name = path.filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
            return true;
        std::string text = path.string();
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.find("usb") != std::string::npos;
    };
    const std::filesystem::path port(Setup.Address.Port);
    std::error_code error;
    // A link of /dev/serial/by-id leads to the device it names.
    const std::filesystem::path device = std::filesystem::canonical(port, error);
    return isUsbPort(port) || (!error && isUsbPort(device)) ? "SQM-LU" : "SQM-LR";
}

std::string SkyglowFileName(TLocalTime Moment, const std::string& InstrumentId)
{
    // A night begins at local noon: the hours before noon belong to the
    // evening before.
    return dateText(Moment - std::chrono::hours(12)) + "_120000_" + InstrumentId + ".dat";
}

TSkyglowFile::TSkyglowFile(TSite Site, TSkyglowOptions Options)
    : FSite(std::move(Site))
    , FOptions(std::move(Options))
    , FZone(TTimeZone::FromName(FSite.TimeZone))
{
    CheckSite(FSite);
    CheckSiteText("device type", FOptions.DeviceType);
    if (FOptions.MoonColumns && !FSite.Position())
        throw ESite("The Moon columns need the site's latitude and longitude.");
}

std::string TSkyglowFile::InstrumentIdFor(const TReading& Reading) const
{
    if (!FSite.InstrumentId.empty())
        return FSite.InstrumentId;
    std::string id = FOptions.DeviceType;
    const std::string serial = withoutLeadingZeros(Reading.Serial);
    bool usable = !serial.empty();
    for (const char c : serial)
        usable =
            usable && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (usable)
        id += "-" + serial;
    return id;
}

std::string TSkyglowFile::PathFor(const TReading& Reading) const
{
    const std::filesystem::path folder(FOptions.Folder);
    return (folder / SkyglowFileName(FZone.ToLocal(Reading.TimeUtc), InstrumentIdFor(Reading)))
        .string();
}

std::vector<std::string> TSkyglowFile::HeaderFor(const TReading& First) const
{
    std::string position;
    if (const auto site = FSite.Position())
        position = floatToStr(site->Latitude) + ", " + floatToStr(site->Longitude) + ", " +
                   floatToStr(site->Elevation);
    const std::string firmware = withoutLeadingZeros(First.Protocol) + "-" +
                                 withoutLeadingZeros(First.Model) + "-" +
                                 withoutLeadingZeros(First.Feature);
    const std::string calibration =
        !First.UnitCalibration.empty() ? First.UnitCalibration : FCalibration;
    const bool moon = FOptions.MoonColumns;

    std::vector<std::string> lines{
        "# Definition of the community standard for skyglow observations 1.0",
        "# URL: http://www.darksky.org/NSBM/sdf1.0.pdf",
        "# Number of header lines: " + std::to_string(HeaderLines),
        "# This data is released under the following license: " + headerText(FSite.License),
        "# Device type: " + FOptions.DeviceType,
        "# Instrument ID: " + InstrumentIdFor(First),
        "# Data supplier: " + headerText(FSite.DataSupplier),
        "# Location name: " + headerText(FSite.Location),
        "# Position (lat, lon, elev(m)): " + position,
        "# Local timezone: " + FZone.Name(),
        "# Time Synchronization: " + headerText(FSite.TimeSynchronization),
        "# Moving / Stationary position: STATIONARY",
        "# Moving / Fixed look direction: FIXED",
        "# Number of channels: 1",
        "# Filters per channel: " + headerText(FSite.Filter),
        "# Measurement direction per channel: " + headerText(FSite.MeasurementDirection),
        "# Field of view (degrees): " + headerText(FSite.FieldOfView),
        std::string("# Number of fields per line: ") + (moon ? "9" : "6"),
        "# SQM serial number: " + replyText(withoutLeadingZeros(First.Serial)),
        "# SQM firmware version: " + replyText(firmware),
        "# SQM cover offset value: " + headerText(FSite.CoverOffset),
        "# SQM readout test ix: " + replyText(First.UnitInfo),
        "# SQM readout test rx: " + replyText(First.UnitData),
        "# SQM readout test cx: " + replyText(calibration),
        "# Comment: Capture program: Lumivar " + std::string(LumivarVersion),
        moon ? "# Comment: MoonPhaseDeg is the Moon's phase angle seen from the Earth's centre, "
               "0 at full Moon, 180 at new Moon"
             : "# Comment: ",
        moon ? "# Comment: MoonElevDeg is the altitude of the Moon's centre seen from the site, "
               "without refraction"
             : "# Comment: ",
        "# Comment: ",
        "# Comment: ",
        "# blank line 30",
        "# blank line 31",
        "# blank line 32",
        std::string("# UTC Date & Time, Local Date & Time, Temperature, Counts, Frequency, MSAS") +
            (moon ? ", MoonPhaseDeg, MoonElevDeg, MoonIllum" : ""),
        std::string("# YYYY-MM-DDTHH:mm:ss.fff;YYYY-MM-DDTHH:mm:ss.fff;Celsius;number;Hz;"
                    "mag/arcsec^2") +
            (moon ? ";Degrees;Degrees;Percent" : ""),
        "# END OF HEADER",
    };
    return lines;
}

std::string TSkyglowFile::DataLine(const TReading& Reading) const
{
    return dataLine(Reading, FOptions.MoonColumns);
}

std::string TSkyglowFile::dataLine(const TReading& Reading, bool MoonColumns) const
{
    std::string line = isoDateTimeText(Reading.TimeUtc);
    line += ';';
    line += isoDateTimeText(FZone.ToLocal(Reading.TimeUtc));
    line += ';';
    line += formatFixed(Reading.Temperature, 1);
    line += ';';
    if (Reading.Counts)
        line += std::to_string(*Reading.Counts);
    line += ';';
    if (Reading.FrequencyHz)
        line += floatToStr(*Reading.FrequencyHz);
    line += ';';
    line += formatFixed(Reading.Brightness, 2);
    if (MoonColumns && !FSite.Position()) {
        line += ";;;";
    } else if (MoonColumns) {
        const TSkyState sky = SkyAt(*FSite.Position(), Reading.TimeUtc);
        line += ';';
        line += formatFixed(sky.MoonPhaseAngle, 2);
        line += ';';
        line += formatFixed(sky.MoonAltitude, 2);
        line += ';';
        line += formatFixed(sky.MoonIllumination * 100, 1);
    }
    return line;
}

std::string TSkyglowFile::Append(const TReading& Reading, std::string* Notice)
{
    if (Reading.Stage != TReadingStage::Complete)
        throw ESkyglowFile("Only a complete reading can go into the skyglow file.");
    if (!Reading.UnitCalibration.empty())
        FCalibration = Reading.UnitCalibration;

    const std::string path = PathFor(Reading);
    std::error_code folderError;
    if (!std::filesystem::is_directory(FOptions.Folder, folderError)) {
        std::filesystem::create_directories(FOptions.Folder, folderError);
        if (folderError)
            throw ESkyglowFile("Could not create the folder for the skyglow files " +
                               FOptions.Folder + ": " + folderError.message());
    }

    TDescriptor file;
    // Read too: a file with lines already keeps the layout of its header.
    file.Fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file.Fd < 0)
        throw ESkyglowFile("Could not open the skyglow file " + path + ": " + systemError(errno));
    // Another logger on the same file must not write a second header or
    // interleave with this one.
    while (::flock(file.Fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat status {};
    if (::fstat(file.Fd, &status) != 0)
        throw ESkyglowFile("Could not read the skyglow file " + path + ": " + systemError(errno));

    std::string bytes;
    bool moonColumns = FOptions.MoonColumns;
    // An empty file is a new one, also when an earlier run made it and was
    // stopped before its first line.
    if (status.st_size == 0) {
        for (const std::string& line : HeaderFor(Reading))
            bytes += line + skyglowLineEnd;
    } else if (const std::optional<int> fields = fieldsPerLine(file.Fd);
               fields && (*fields == 9 || *fields == 6) && (*fields == 9) != moonColumns) {
        moonColumns = *fields == 9;
        if (Notice != nullptr && FLayoutKept.insert(path).second)
            *Notice = "The skyglow file " + path +
                      " keeps the layout its header gives: " + std::to_string(*fields) +
                      " fields a line, " + (moonColumns ? "with" : "without") +
                      " the Moon columns.";
    }
    bytes += dataLine(Reading, moonColumns) + skyglowLineEnd;
    if (const int error = appendWhole(file.Fd, bytes); error != 0)
        throw ESkyglowFile("Could not write to the skyglow file " + path + ": " +
                           systemError(error));
    return path;
}
