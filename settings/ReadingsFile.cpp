#include "settings/ReadingsFile.h"

#include "meters/Nelm.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string ReadingLine(const TReading& Reading)
{
    std::string line = dateTimeToText(Reading.Timestamp);
    for (const std::string& field :
         {floatToStr(Reading.Brightness), formatFixed(nelmFromBrightness(Reading.Brightness), 1),
          Reading.Serial, Reading.Protocol, Reading.Model, Reading.Feature,
          floatToStr(Reading.Temperature)}) {
        line += ',';
        line += field;
    }
    line += "\r\n";
    return line;
}

std::string ReadingLine(const TDmSQMBase& Meter)
{
    // The accessors in the order the file's fields need them.
    TReading reading;
    reading.Brightness = Meter.GetMagReading();
    reading.Timestamp = Meter.GetTimestamp();
    reading.Serial = Meter.GetSerialNum();
    reading.Protocol = Meter.GetProtocolVer();
    reading.Model = Meter.GetModelNum();
    reading.Feature = Meter.GetFeatureVer();
    reading.Temperature = Meter.GetTempReading();
    return ReadingLine(reading);
}

namespace {

const std::string headerLine = std::string(ReadingsHeader) + "\r\n";

} // namespace

bool AppendReading(const std::string& FileName, const TReading& Reading, std::error_code* Error)
{
    return appendToFile(FileName, headerLine, ReadingLine(Reading), Error);
}

bool AppendReading(const std::string& FileName, const TDmSQMBase& Meter)
{
    return appendToFile(FileName, headerLine, ReadingLine(Meter));
}

namespace {

// "YYYY-MM-DD hh:mm:ss", or the date alone as a readings file writes
// midnight.
bool isoTextToDateTime(std::string_view text, TDateTime& value)
{
    if (text.size() != 10 && text.size() != 19)
        return false;
    const auto digits = [text](std::size_t at, std::size_t count, int& number) {
        return digitsAt(text, at, count, number);
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
        !digits(8, 2, day))
        return false;
    if (text.size() == 19 && (text[10] != ' ' || !digits(11, 2, hour) || text[13] != ':' ||
                              !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second)))
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    value = encodeDateTime(year, month, day, hour, minute, second);
    return true;
}

// The header or an empty line: not a reading, and nothing lost.
bool notAReading(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line.empty() || line == ReadingsHeader;
}

bool readNumber(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && stop == end && std::isfinite(value);
}

} // namespace

bool ParseReadingLine(std::string_view Line, TStoredReading& Reading)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);

    std::string_view fields[8];
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = Line.find(',', start);
        if (count == 8)
            return false;
        fields[count++] = Line.substr(start, comma - start);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (count != 8)
        return false;

    TStoredReading reading;
    if (!(textToDateTime(fields[0], reading.Timestamp) ||
          isoTextToDateTime(fields[0], reading.Timestamp)) ||
        !readNumber(fields[1], reading.Brightness) || !readNumber(fields[2], reading.Nelm) ||
        !readNumber(fields[7], reading.Temperature))
        return false;
    reading.Serial = fields[3];
    reading.Protocol = fields[4];
    reading.Model = fields[5];
    reading.Feature = fields[6];
    Reading = reading;
    return true;
}

TReadingsFileSummary ReadReadingsFile(const std::string& FileName,
                                      const std::function<void(const TStoredReading&)>& Each)
{
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Exception("Could not read readings from " + FileName + ": " +
                        std::generic_category().message(errno));
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeOnExit{fd};

    TReadingsFileSummary summary;
    TStoredReading reading;
    auto take = [&](std::string_view line) {
        if (ParseReadingLine(line, reading)) {
            ++summary.Readings;
            Each(reading);
        } else {
            ++summary.Skipped;
            summary.Unreadable += notAReading(line) ? 0 : 1;
        }
    };

    constexpr std::size_t blockSize = 1 << 20;
    std::string buffer(blockSize, '\0');
    std::size_t kept = 0; // the start of a line not yet complete
    for (;;) {
        if (kept == buffer.size())
            buffer.resize(buffer.size() * 2);
        const ssize_t got = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Could not read readings from " + FileName + ": " +
                            std::generic_category().message(errno));
        }
        if (got == 0)
            break;
        const std::string_view block(buffer.data(), kept + static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end = block.find('\n', kept); end != std::string_view::npos;
             end = block.find('\n', start)) {
            take(block.substr(start, end + 1 - start));
            start = end + 1;
        }
        kept = block.size() - start;
        std::memmove(buffer.data(), buffer.data() + start, kept);
    }
    // A last line without its line end.
    if (kept > 0)
        take(std::string_view(buffer.data(), kept));
    return summary;
}

TReadingsFileSummary
ReadReadingsFileBackwards(const std::string& FileName,
                          const std::function<bool(const TStoredReading&)>& Each,
                          std::size_t BlockSize)
{
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const auto failed = [&FileName] {
        return Exception("Could not read readings from " + FileName + ": " +
                         std::generic_category().message(errno));
    };
    if (fd < 0)
        throw failed();
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeOnExit{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw failed();
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        throw failed();
    }
    BlockSize = std::max<std::size_t>(BlockSize, 1);

    TReadingsFileSummary summary;
    TStoredReading reading;
    // The bytes from Position on that are not handed on yet: at most the
    // front of a line whose start lies in a block not read yet.
    std::string data;
    off_t position = status.st_size;
    for (;;) {
        std::size_t end = data.size();
        while (end > 0) {
            const std::size_t body = data[end - 1] == '\n' ? end - 1 : end;
            const std::size_t newline = body == 0 ? std::string::npos : data.rfind('\n', body - 1);
            std::size_t start = 0;
            if (newline != std::string::npos)
                start = newline + 1;
            else if (position > 0)
                break; // the line begins in the block before
            const std::string_view line(data.data() + start, end - start);
            end = start;
            if (!ParseReadingLine(line, reading)) {
                ++summary.Skipped;
                summary.Unreadable += notAReading(line) ? 0 : 1;
                continue;
            }
            ++summary.Readings;
            if (!Each(reading))
                return summary;
        }
        if (position == 0)
            return summary;
        data.resize(end);
        const std::size_t size =
            static_cast<std::size_t>(std::min<off_t>(position, static_cast<off_t>(BlockSize)));
        position -= static_cast<off_t>(size);
        std::string block(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n =
                ::pread(fd, block.data() + got, size - got, position + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw failed();
            if (n == 0) {
                // The file was cut short meanwhile.
                errno = EIO;
                throw failed();
            }
            got += static_cast<std::size_t>(n);
        }
        data.insert(0, block);
    }
}
