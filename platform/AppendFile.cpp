#include "platform/AppendFile.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NONBLOCK: a FIFO of that name without a reader must fail rather than stop
// the program for good.
constexpr int appendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens the file for appending. created is set to the path of the file this
// call made, through O_EXCL so that it is surely no one else's, and stays
// empty when the file was there already.
int openForAppending(const std::string& fileName, std::string& created)
{
    created.clear();
    int fd = ::open(fileName.c_str(), appendFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        created = fileName;
        return fd;
    }
    if (errno != EEXIST)
        return fd;
    fd = ::open(fileName.c_str(), appendFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // A symbolic link to a missing file: the file it points at is made by its
    // own path, so that taking it out again removes that file, not the link.
    const std::string target = followLinks(fileName);
    if (target == fileName)
        return fd;
    fd = ::open(target.c_str(), appendFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0)
        created = target;
    else if (errno == EEXIST)
        fd = ::open(target.c_str(), appendFlags);
    return fd;
}

// Writes everything or reports how much went in before a failure.
bool writeAll(int fd, std::string_view text, std::size_t& written)
{
    written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

// Takes out the bytes of a text that did not go in whole, as long as they are
// still the last bytes of the file, so that the next text does not go on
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

// Whether the file is a plain file that holds nothing yet: one this call
// made, or one emptied to be written anew (log rotation's create or
// copytruncate). The lock, kept until the descriptor is closed, makes a
// second writer of the same file wait for the header to be in, so it is
// written once.
bool isEmptyFile(int fd)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

void setError(std::error_code* error, int number)
{
    if (error != nullptr)
        *error = std::error_code(number, std::generic_category());
}

} // namespace

bool appendToFile(const std::string& FileName, std::string_view Header, std::string_view Text,
                  std::error_code* Error)
{
    if (FileName.empty()) {
        setError(Error, ENOENT);
        return false;
    }

    std::string created;
    const int fd = openForAppending(FileName, created);
    if (fd < 0) {
        setError(Error, errno);
        return false;
    }

    std::string text;
    if (!Header.empty() && isEmptyFile(fd))
        text = Header;
    text += Text;

    std::size_t written = 0;
    bool saved = writeAll(fd, text, written);
    int failure = saved ? 0 : errno;
    // A file this call made and could not fill is removed again, so that the
    // next text creates it with its header.
    const bool removeFile = !saved && takeOutPartialText(fd, written) && !created.empty();
    if (::close(fd) != 0 && saved) {
        saved = false;
        failure = errno;
    }
    if (removeFile)
        ::unlink(created.c_str());
    if (!saved)
        setError(Error, failure);
    return saved;
}

bool writeToDescriptor(int Fd, std::string_view Text, std::error_code* Error)
{
    std::size_t written = 0;
    if (writeAll(Fd, Text, written))
        return true;
    setError(Error, errno);
    return false;
}
