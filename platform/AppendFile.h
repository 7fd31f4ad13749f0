#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Appending whole lines to files that other programs read, or that a crash
// may interrupt: each text goes to the system in one write call on a file
// opened for appending, so a process killed at any moment leaves no torn
// line, and two writers never mix their lines.

// Appends Text to the file named exactly FileName (relative to the current
// folder), creating it when missing; when the file is empty (this call made
// it, or it was emptied for log rotation), Header goes in first, in the same
// write, and once however many write the file at a time. False when the file cannot be opened, the
// text cannot be written whole or the file cannot be closed cleanly, with the
// system's reason in Error. Bytes that went in only in part are taken out
// again, and a file this call created and could not fill is removed, so the
// next text starts a clean line (and a new file gets its header).
bool appendToFile(const std::string& FileName, std::string_view Header, std::string_view Text,
                  std::error_code* Error = nullptr);

// Writes Text to an open descriptor (standard output, a pipe): one write call
// unless the system takes only part of it. False with the reason in Error
// when the text did not go out whole.
bool writeToDescriptor(int Fd, std::string_view Text, std::error_code* Error = nullptr);
