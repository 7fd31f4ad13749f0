#include "platform/LockedFile.h"

#include "platform/Exception.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string systemMessage(int error)
{
    return std::error_code(error, std::system_category()).message();
}

std::string capitalised(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

TLockedFile::TLockedFile(const std::string& FileName, const std::string& What,
                         const std::string& InUse)
{
    FFd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0)
        throw Exception("Cannot open " + What + " " + FileName + ": " + systemMessage(errno) + ".");
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(FFd);
        if (error == EWOULDBLOCK)
            throw Exception(capitalised(What) + " " + FileName +
                            " is in use by another run of the program: " + InUse);
        throw Exception("Cannot lock " + What + " " + FileName + ": " + systemMessage(error) + ".");
    }
}

TLockedFile::~TLockedFile()
{
    ::close(FFd);
}
