#pragma once

#include <string>

// A file held for this program alone while the object lives, by an advisory
// lock on it (flock), so that two runs never share what only one may use: a
// queue that two runs sent from would have each send the other's entries.
// The lock goes with the object, or with the process, whichever goes first.
class TLockedFile {
public:
    // Opens the file, creating it when missing, and locks it. Throws
    // Exception "Cannot open <What> <FileName>: <reason>.", or
    // "<What> <FileName> is in use by another run of the program: <InUse>"
    // when another holds it.
    TLockedFile(const std::string& FileName, const std::string& What, const std::string& InUse);
    ~TLockedFile();

    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;

private:
    int FFd = -1;
};
