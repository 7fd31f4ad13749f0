#include "settings/ReadingsFile.h"

#include "meters/Nelm.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NONBLOCK: a FIFO of that name without a reader must fail rather than stop
// the program for good.
constexpr int appendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens the file for appending; created tells whether this call made it.
int openForAppending(const std::string& fileName, bool& created)
{
    created = true;
    int fd = ::open(fileName.c_str(), appendFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    created = false;
    fd = ::open(fileName.c_str(), appendFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // A symbolic link to a missing file: create the file it points at.
    created = true;
    return ::open(fileName.c_str(), appendFlags | O_CREAT, 0666);
}

// Writes everything or reports how much went in before a failure.
bool writeAll(int fd, const std::string& text, std::size_t& written)
{
    written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

// Takes out the bytes of a text that did not go in whole, as long as they are
// still the last bytes of the file, so that the next reading does not go on
// from a broken line. Tells whether the file is empty afterwards.
bool takeOutPartialText(int fd, std::size_t written)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (written == 0)
        return info.st_size == 0;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const auto ours = static_cast<off_t>(written);
    if (end != info.st_size || end < ours || ::ftruncate(fd, end - ours) != 0)
        return false;
    return end == ours;
}

} // namespace

std::string ReadingLine(const TDmSQMBase& Meter)
{
    const double brightness = Meter.GetMagReading();
    const TDateTime timestamp = Meter.GetTimestamp();
    const std::string serial = Meter.GetSerialNum();
    const std::string protocol = Meter.GetProtocolVer();
    const std::string model = Meter.GetModelNum();
    const std::string feature = Meter.GetFeatureVer();
    const double temperature = Meter.GetTempReading();

    std::string line = dateTimeToText(timestamp);
    for (const std::string& field :
         {floatToStr(brightness), formatFixed(nelmFromBrightness(brightness), 1), serial, protocol,
          model, feature, floatToStr(temperature)}) {
        line += ',';
        line += field;
    }
    line += "\r\n";
    return line;
}

bool AppendReading(const std::string& FileName, const TDmSQMBase& Meter)
{
    const std::string line = ReadingLine(Meter);
    if (FileName.empty())
        return false;

    bool created = false;
    const int fd = openForAppending(FileName, created);
    if (fd < 0)
        return false;

    std::string text;
    if (created) {
        text = ReadingsHeader;
        text += "\r\n";
    }
    text += line;

    std::size_t written = 0;
    bool saved = writeAll(fd, text, written);
    // A file this call made and could not fill is removed again, so that the
    // next reading creates it with its header.
    const bool removeFile = !saved && takeOutPartialText(fd, written) && created;
    if (::close(fd) != 0)
        saved = false;
    if (removeFile)
        ::unlink(FileName.c_str());
    return saved;
}
