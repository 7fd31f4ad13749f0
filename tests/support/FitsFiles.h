#pragma once

#include <optional>
#include <string>
#include <vector>

// FITS images made and read back through CFITSIO itself, for the tests of
// the stamp: a small 16-bit image with the header a capture program writes.

struct TFitsImageFields {
    std::optional<std::string> DateObs = "2026-12-17T21:00:00";
    std::optional<std::string> TimeObs;
    // EXPTIME as a number, or as a text that is none.
    std::optional<double> ExposureSeconds;
    std::optional<std::string> ExposureText;
    // CHECKSUM and DATASUM in the primary header.
    bool Checksum = false;
    // Cards added until the primary header's blocks have room for one more.
    bool FullHeader = false;
    // A second image after the primary one.
    bool Extension = false;
    // HISTORY cards that the capture program wrote.
    std::vector<std::string> History;
};

// Writes a new image file at Path, replacing any file there. The pixels
// follow a pattern, so that every byte of the data differs from its
// neighbours. Throws std::runtime_error when CFITSIO fails.
void writeFitsImage(const std::string& Path, const TFitsImageFields& Fields = {});

// Every byte after the primary header: the primary data unit and any
// extension, as they lie in the file.
std::string fitsBytesAfterHeader(const std::string& Path);

// One key of the primary header: its value as written (a text without its
// quotes) and its comment; nothing when the header lacks it.
struct TFitsKey {
    std::string Value;
    std::string Comment;
};
std::optional<TFitsKey> fitsKey(const std::string& Path, const std::string& Key);

// The cards of the primary header whose key is Key (for HISTORY, the text
// after it), in order.
std::vector<std::string> fitsCards(const std::string& Path, const std::string& Key);

// Whether the primary header's CHECKSUM and DATASUM are there and match.
bool fitsChecksumsValid(const std::string& Path);
