#pragma once

#include "platform/Exception.h"
#include "reading/Reading.h"

#include <optional>
#include <string>

// The sky's brightness written into the primary header of a FITS image, so
// that the image carries the darkness it was taken under: the keys SQM (the
// one capture programs write), AOCSKYQU (the same value under the
// observatory-control convention), SQMTEMP and SQMDATE, each with a
// comment, and a HISTORY line saying what wrote them. Through CFITSIO; the
// data units are never rewritten.

// An image that cannot be read or stamped; the message names the file.
class EFitsStamp : public Exception {
public:
    using Exception::Exception;
};

// When an image was taken, from its primary header.
struct TFitsExposure {
    // DATE-OBS (with TIME-OBS for the old DD/MM/YY form), in UTC.
    TUtcTime Start{};
    // EXPTIME in seconds, when the header has it.
    std::optional<double> ExposureSeconds;
    // The middle of the exposure: Start plus half EXPTIME; Start without it.
    TUtcTime Middle{};
};

// Reads DATE-OBS, TIME-OBS and EXPTIME. DATE-OBS may be
// "YYYY-MM-DDThh:mm:ss[.sss]", or "DD/MM/YY" (1900 to 1999) with the time
// of day in TIME-OBS. Throws EFitsStamp when the file is not a FITS file
// that can be read, or its header has no time that can be used.
TFitsExposure ReadFitsExposure(const std::string& Path);

// What goes into the header.
struct TSkyStamp {
    double Brightness = 0;  // mag/arcsec²
    double Temperature = 0; // °C
    TUtcTime TimeUtc{};     // of the reading
    // The HISTORY line's text after "Sky brightness ": who wrote the keys
    // from which meter, at most 57 characters so that it fits one card.
    std::string Source;
};

// Writes the stamp's keys into the primary header, replacing the values
// there (no key twice, and an earlier stamp's HISTORY line goes with them).
// When the primary header had a CHECKSUM, it is written again, so that it
// stays valid; an image whose checksums do not match its contents before
// stamping is left as it is (a new checksum would hide the damage).
//
// The data units are never rewritten. While the header has room for the new
// cards, only the header's blocks are written, in place; when it must grow,
// CFITSIO would move every data unit to make room, so the image is stamped
// in a copy beside it that then takes its place, and a crash halfway never
// leaves half an image. Throws EFitsStamp.
void StampFits(const std::string& Path, const TSkyStamp& Stamp);
