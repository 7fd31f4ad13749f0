#include "platform/IniFile.h"

#include "platform/Conversions.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// ---- reading and writing whole files ------------------------------------

struct TFileContent {
    std::string Bytes;
    bool Exists = false;
    mode_t Mode = 0;
    // Whether the system lets this user write the file.
    bool Writable = false;
};

// Reads a regular file whole. A missing file is an empty one that does not
// exist; any other failure gives its error number.
int readFileContent(const std::string& path, TFileContent& content)
{
    content = {};
    // O_NONBLOCK: a FIFO of that name must not stop the program until someone
    // writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        content.Exists = true;
        content.Mode = info.st_mode & 07777;
        content.Writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        content.Bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                content.Bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
    }
    ::close(fd);
    return error;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

[[noreturn]] void throwWriteError(const std::string& fileName, int error)
{
    throw EIniFileException("Cannot write the settings file " + fileName + ": " + errorText(error));
}

// A file that the user may not write, or that nobody may write (a file made
// read-only stays so for root as well), is the user's to keep as it is: a
// rename over it would replace it all the same, so it is refused here.
bool mayReplace(const TFileContent& old)
{
    return !old.Exists || (old.Writable && (old.Mode & 0222) != 0);
}

constexpr std::string_view temporaryMark = ".tmp-";

std::string temporaryName(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + std::string(temporaryMark) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(now % 1000000);
}

// The process number in the name of a temporary file of the file named base,
// "<base>.tmp-<pid>-<count>-<time>"; 0 for any other name.
pid_t temporaryOwner(std::string_view name, std::string_view base)
{
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(temporaryMark))
        return 0;
    name.remove_prefix(base.size() + temporaryMark.size());
    int owner = 0;
    int numbers = 0;
    while (!name.empty()) {
        const std::size_t dash = name.find('-');
        const std::string_view number = name.substr(0, dash);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
        if (++numbers == 1 && !tryStrToInt(number, owner))
            return 0;
        name.remove_prefix(dash == std::string_view::npos ? name.size() : dash + 1);
    }
    return numbers == 3 && owner > 0 ? owner : 0;
}

// Removes the temporary files that processes killed in the middle of a write
// left beside the file. A process that still runs may be writing its own.
void removeStaleTemporaries(const std::string& path)
{
    const std::string folder = folderOf(path);
    const std::string base = path.substr(path.rfind('/') + 1);
    DIR* const listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t owner = temporaryOwner(entry->d_name, base);
        if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Replaces the file whole: the new content goes to a temporary file beside it,
// reaches the disk and only then takes the old file's place.
void replaceFile(const std::string& fileName, const std::string& path, const std::string& bytes,
                 const TFileContent& old)
{
    if (!mayReplace(old))
        throwWriteError(fileName, EACCES);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = temporaryName(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            throwWriteError(fileName, errno);
    }

    int error = 0;
    if (old.Exists && ::fchmod(fd, old.Mode) != 0)
        error = errno;
    if (error == 0 && !writeAll(fd, bytes))
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwWriteError(fileName, error);
    }

    // The rename itself must reach the disk too; a failure here leaves a
    // complete file in either state, so it is not reported.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    removeStaleTemporaries(path);
}

// ---- the INI text ------------------------------------------------------------

struct TLine {
    std::size_t Begin = 0;
    std::size_t TextEnd = 0; // before the line end
    std::size_t End = 0;     // after the line end
};

// Calls visit(line) for each line until it returns false.
template <typename Visit>
void forEachLine(std::string_view content, Visit visit)
{
    std::size_t position = 0;
    while (position < content.size()) {
        const std::size_t feed = content.find('\n', position);
        TLine line;
        line.Begin = position;
        if (feed == std::string_view::npos) {
            line.TextEnd = line.End = content.size();
        } else {
            line.TextEnd = feed > position && content[feed - 1] == '\r' ? feed - 1 : feed;
            line.End = feed + 1;
        }
        if (!visit(line))
            return;
        position = line.End;
    }
}

std::string_view lineText(std::string_view content, const TLine& line)
{
    std::string_view text = content.substr(line.Begin, line.TextEnd - line.Begin);
    if (line.Begin == 0 && text.starts_with(utf8Mark))
        text.remove_prefix(utf8Mark.size());
    return text;
}

enum class TKind { Blank, Other, Section, Key };

struct TEntry {
    TKind Kind = TKind::Blank;
    std::string_view Name;
    std::string_view Value;
};

TEntry classify(std::string_view text)
{
    const std::string_view trimmed = trimText(text);
    if (trimmed.empty())
        return {};
    if (trimmed.front() == '[') {
        const std::string_view rest = trimmed.substr(1);
        return {TKind::Section, trimText(rest.substr(0, rest.find(']'))), {}};
    }
    if (trimmed.front() == ';' || trimmed.front() == '#')
        return {TKind::Other, {}, {}};
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return {TKind::Other, {}, {}};
    return {TKind::Key, trimText(trimmed.substr(0, equals)), trimmed.substr(equals + 1)};
}

struct TLocation {
    bool SectionFound = false;
    TLine LastLine; // the section's last line that is not blank, its header at least
    bool KeyFound = false;
    TLine KeyLine;
    std::string_view KeyName;
    std::string_view Value;
};

TLocation locate(std::string_view content, std::string_view section, std::string_view ident)
{
    TLocation location;
    const std::string_view wantedSection = trimText(section);
    const std::string_view wantedKey = trimText(ident);
    forEachLine(content, [&](const TLine& line) {
        const TEntry entry = classify(lineText(content, line));
        if (!location.SectionFound) {
            if (entry.Kind == TKind::Section && sameText(entry.Name, wantedSection)) {
                location.SectionFound = true;
                location.LastLine = line;
            }
            return true;
        }
        if (entry.Kind == TKind::Section)
            return false;
        if (entry.Kind != TKind::Blank)
            location.LastLine = line;
        if (entry.Kind == TKind::Key && sameText(entry.Name, wantedKey)) {
            location.KeyFound = true;
            location.KeyLine = line;
            location.KeyName = entry.Name;
            location.Value = entry.Value;
            return false;
        }
        return true;
    });
    return location;
}

std::string_view lineEndOf(std::string_view content)
{
    const std::size_t feed = content.find('\n');
    if (feed != std::string_view::npos && feed > 0 && content[feed - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool lastLineBlank(std::string_view content)
{
    if (content.empty())
        return true;
    std::string_view body = content;
    if (body.back() == '\n')
        body.remove_suffix(1);
    const std::size_t feed = body.rfind('\n');
    const std::string_view last = feed == std::string_view::npos ? body : body.substr(feed + 1);
    return trimText(last).empty();
}

std::string withKey(std::string_view content, const std::string& section, const std::string& ident,
                    const std::string& value)
{
    const TLocation location = locate(content, section, ident);
    const std::string_view lineEnd = lineEndOf(content);
    std::string result;
    result.reserve(content.size() + section.size() + ident.size() + value.size() + 16);

    if (location.KeyFound) {
        const TLine& line = location.KeyLine;
        result.append(content.substr(0, line.Begin));
        result.append(location.KeyName);
        result += '=';
        result.append(value);
        result.append(content.substr(line.TextEnd));
        return result;
    }

    const std::string keyLine = std::string(trimText(ident)) + "=" + value;
    if (location.SectionFound) {
        const TLine& last = location.LastLine;
        result.append(content.substr(0, last.End));
        if (last.TextEnd == last.End)
            result.append(lineEnd);
        result.append(keyLine);
        result.append(lineEnd);
        result.append(content.substr(last.End));
        return result;
    }

    result.append(content);
    if (!content.empty() && content.back() != '\n')
        result.append(lineEnd);
    if (!lastLineBlank(content))
        result.append(lineEnd);
    result += '[';
    result.append(trimText(section));
    result += ']';
    result.append(lineEnd);
    result.append(keyLine);
    result.append(lineEnd);
    return result;
}

bool holdsLineEnd(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// What keeps a name or value from being written: one that would read back
// differently, or break the lines around it. Null when nothing does.
const char* unwritable(const std::string& section, const std::string& ident,
                       const std::string& value)
{
    const std::string_view sectionName = trimText(section);
    const std::string_view key = trimText(ident);
    if (sectionName.empty() || holdsLineEnd(section) || sectionName.find(']') != sectionName.npos)
        return "the section name cannot be written";
    if (key.empty() || holdsLineEnd(ident) || key.find('=') != key.npos || key.front() == '[' ||
        key.front() == ';' || key.front() == '#')
        return "the key name cannot be written";
    if (holdsLineEnd(value))
        return "a value cannot hold a line end";
    return nullptr;
}

std::string unquoteValue(std::string_view value)
{
    value = trimText(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

} // namespace

std::string iniReadString(std::string_view Content, const std::string& Section,
                          const std::string& Ident, const std::string& Default)
{
    const TLocation location = locate(Content, Section, Ident);
    if (!location.KeyFound)
        return Default;
    return unquoteValue(location.Value);
}

std::string iniWriteString(std::string_view Content, const std::string& Section,
                           const std::string& Ident, const std::string& Value)
{
    if (const char* problem = unwritable(Section, Ident, Value))
        throw EIniFileException(std::string("Cannot write the settings: ") + problem);
    return withKey(Content, Section, Ident, Value);
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const
{
    TFileContent content;
    if (readFileContent(FFileName, content) != 0 || !content.Exists)
        return Default;
    return iniReadString(content.Bytes, Section, Ident, Default);
}

std::string TIniFile::ReadContent() const
{
    TFileContent content;
    if (readFileContent(FFileName, content) != 0)
        return {};
    return std::move(content.Bytes);
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) const
{
    int value = 0;
    if (!tryStrToInt(ReadString(Section, Ident, {}), value))
        return Default;
    return value;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

namespace {

// Throws for a file without a name, and for a name or value that cannot be
// written.
void checkWritable(const std::string& fileName, const std::string& section,
                   const std::string& ident, const std::string& value)
{
    if (fileName.empty())
        throw EIniFileException("Cannot write a settings file without a name");
    if (const char* problem = unwritable(section, ident, value))
        throw EIniFileException("Cannot write the settings file " + fileName + ": " + problem);
}

} // namespace

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value)
{
    checkWritable(FFileName, Section, Ident, Value);
    const std::string path = followLinks(FFileName);
    TFileContent old;
    if (const int error = readFileContent(path, old); error != 0)
        throwWriteError(FFileName, error);
    replaceFile(FFileName, path, withKey(old.Bytes, Section, Ident, Value), old);
}

void TIniFile::WriteStrings(const std::string& Section,
                            const std::vector<std::pair<std::string, std::string>>& Values)
{
    for (const auto& [ident, value] : Values)
        checkWritable(FFileName, Section, ident, value);
    const std::string path = followLinks(FFileName);
    TFileContent old;
    if (const int error = readFileContent(path, old); error != 0)
        throwWriteError(FFileName, error);
    std::string bytes = old.Bytes;
    for (const auto& [ident, value] : Values)
        bytes = withKey(bytes, Section, ident, value);
    replaceFile(FFileName, path, bytes, old);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? "1" : "0");
}
