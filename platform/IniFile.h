#pragma once

#include "platform/Exception.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A write to an INI file that failed. The file keeps its former content.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// An INI text file: "[Section]" lines, each followed by "Key=Value" lines.
//
// The object remembers only the file's name: every read and every write goes
// to the file at once, so nothing is left to flush and several objects on one
// file see each other's writes.
//
// Reading: section and key names compare without regard to the case of ASCII
// letters, and the first section and the first key of a name count. A value
// comes back without blanks and control characters at its ends and without one
// enclosing pair of double or single quotes. A missing file, section or key,
// and a file that cannot be read, give the default. Lines beginning with ";"
// or "#" are comments; CR LF and LF line ends read alike; a UTF-8 byte order
// mark at the start is passed over. Any bytes are accepted.
//
// Writing replaces the key's value in its line, or adds the key after the last
// line of its section, or adds the section at the end of the file; every other
// byte of the file stays as it was. New lines take the line end of the file's
// first line; a new file gets LF line ends. A missing file is created, a
// missing folder is not. The whole file is written to a temporary file in the
// same folder, flushed to the disk and renamed over the old one, so a failed
// write (a full disk, a crash) never leaves half a file. A symbolic link is
// followed, so the file it points at is the one replaced. A file that the
// user may not write, or that is read-only for everyone, is not replaced: the
// write fails. A write that succeeds removes the temporary files that
// processes killed in the middle of a write left beside the file.
class TIniFile {
public:
    explicit TIniFile(std::string FileName)
        : FFileName(std::move(FileName))
    {}

    const std::string& FileName() const noexcept { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // The file's whole text, empty for a missing file or one that cannot be
    // read: many keys are then read from it with iniReadString, the file
    // once.
    std::string ReadContent() const;
    // The value converted as strToInt converts; text that does not convert
    // gives the default.
    int ReadInteger(const std::string& Section, const std::string& Ident, int Default) const;
    // True for any integer value but 0; a value that is not an integer gives
    // the default.
    bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

    // These throw EIniFileException when the file cannot be written, and when
    // a name or value could not be read back as written (a line end in it, a
    // "=" in the key, a "]" in the section, an empty name).
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    // Writes several keys of one section, in order, as WriteString would one
    // after the other, but in one replacement of the file: all of them reach
    // it or, when one cannot be written, none.
    void WriteStrings(const std::string& Section,
                      const std::vector<std::pair<std::string, std::string>>& Values);
    void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
    // Writes "1" or "0".
    void WriteBool(const std::string& Section, const std::string& Ident, bool Value);

private:
    std::string FFileName;
};

// The INI text itself, in memory: what TIniFile's reads and writes do to the
// bytes of the file, without the file. Content is the whole text.
std::string iniReadString(std::string_view Content, const std::string& Section,
                          const std::string& Ident, const std::string& Default);
// The whole text with the key set to Value. Throws EIniFileException for a
// name or value that could not be read back as written.
std::string iniWriteString(std::string_view Content, const std::string& Section,
                           const std::string& Ident, const std::string& Value);
