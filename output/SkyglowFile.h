#pragma once

#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "platform/Exception.h"
#include "reading/MeterSetup.h"
#include "reading/Reading.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

// A skyglow file that cannot be written: its folder cannot be made, the file
// cannot be opened, or a write did not go through (a full disk).
class ESkyglowFile : public Exception {
public:
    using Exception::Exception;
};

struct TSkyglowOptions {
    std::string Folder; // where the nights' files go; made when missing
    // "SQM-LE", "SQM-LU" or "SQM-LR": the serial meters look alike on the
    // line, so the caller says which one it is.
    std::string DeviceType = "SQM-LE";
    // The three columns MoonPhaseDeg, MoonElevDeg and MoonIllum after the
    // brightness; they need the site's position.
    bool MoonColumns = false;
};

// Readings in the community skyglow data format 1.0, one file per night: a
// night runs from local noon to local noon in the site's zone and its file
// is named after the evening's date, "YYYYMMDD_120000_<instrument ID>.dat".
// A file starts with the format's 35 header lines, written only when the
// file is created and filled from the site and the night's first reading
// (its ix, rx and cx replies); every reading then adds one data line:
//
//   UTC date-time;local date-time;temperature;counts;frequency;brightness
//   2019-01-01T04:00:23.000;2019-01-01T05:00:23.000;-2.7;130978;4;18.73
//
// and with the Moon columns ";phase angle;altitude;illuminated percent".
// The format holds only ASCII: the site's texts go into the header in their
// ASCII transliteration ("Norway/Tromsø" as "Norway/Tromso").
// Lines end in CR LF, numbers use "." whatever the locale, and each data
// line reaches the file with one write call, so a program killed at any
// moment leaves whole lines. A field the meter's reply did not give
// (counts, frequency) is left empty.
class TSkyglowFile {
public:
    static constexpr int HeaderLines = 35;

    // Throws ESite for a site that CheckSite refuses, or for the Moon columns
    // without a position.
    TSkyglowFile(TSite Site, TSkyglowOptions Options);

    // Appends a complete reading to its night's file, creating the folder
    // and the file (with its header) when they are missing, and returns the
    // file's path. Throws ESkyglowFile; a write that failed leaves the file
    // as it was. A file that has lines already keeps the layout its header
    // gives, with or without the Moon columns (a logger restarted with other
    // options must not put lines of another layout under it; Moon columns
    // without the site's position are left empty); the first time this
    // object keeps a file's layout against its own options, Notice, when
    // given, receives a sentence that says so.
    std::string Append(const TReading& Reading, std::string* Notice = nullptr);

    // What the file holds, for its first reading and any reading, without
    // the line ends.
    std::vector<std::string> HeaderFor(const TReading& First) const;
    std::string DataLine(const TReading& Reading) const;

    // The path of the file the reading belongs to.
    std::string PathFor(const TReading& Reading) const;
    // The site's instrument ID, or, when it has none, one made from the
    // device type and the meter's serial number ("SQM-LE-3911").
    std::string InstrumentIdFor(const TReading& Reading) const;

    const TTimeZone& Zone() const { return FZone; }

private:
    std::string dataLine(const TReading& Reading, bool MoonColumns) const;

    TSite FSite;
    TSkyglowOptions FOptions;
    TTimeZone FZone;
    // The last calibration reply seen: the meter is asked for it once, and
    // the header of every later night's file still has it.
    std::string FCalibration;
    // The files whose layout was kept against the options, said once each.
    std::set<std::string> FLayoutKept;
};

// The file name of the night that a local moment belongs to:
// "YYYYMMDD_120000_<InstrumentId>.dat", the date being the evening's.
std::string SkyglowFileName(TLocalTime Moment, const std::string& InstrumentId);

// The header's device type for a meter: "SQM-LE" for an Ethernet meter; for
// a serial meter the model its settings name, or, for a port given by its
// name, "SQM-LU" when the port is a USB serial converter's (the SQM-LU's own
// way in: /dev/ttyUSB0, /dev/ttyACM0, /dev/serial/by-id/usb-...) and "SQM-LR"
// for any other port (COM1, /dev/ttyS0).
std::string SkyglowDeviceType(const TMeterSetup& Setup);

// A unit-information field without its leading zeros and blanks ("00000057"
// gives "57", "00000000" gives "0").
std::string withoutLeadingZeros(const std::string& Field);
