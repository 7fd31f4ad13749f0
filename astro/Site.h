#pragma once

#include "platform/Exception.h"

#include <optional>
#include <string>
#include <string_view>

// A site value that cannot be used: out of range, not a number, an unknown
// time zone, a text that the skyglow data format cannot hold. The message
// says which value and what it may be.
class ESite : public Exception {
public:
    using Exception::Exception;
};

// Where on the Earth a meter stands.
struct TGeoPosition {
    double Latitude = 0;  // degrees, north positive, -90 to 90
    double Longitude = 0; // degrees, east positive, -180 to 180
    double Elevation = 0; // metres above sea level
};

// The observing site and the texts that the skyglow data format's header asks
// for. A site knows its position only when both latitude and longitude are
// set; the Sun and the Moon are worked out only then.
struct TSite {
    // The texts of an SQM as it leaves the maker: the standard filter, looking
    // at the zenith, a field of about 20 degrees, no cover.
    static constexpr const char* DefaultFilter = "HOYA CM-500";
    static constexpr const char* DefaultMeasurementDirection = "0., 0.";
    static constexpr const char* DefaultFieldOfView = "20";
    static constexpr const char* DefaultCoverOffset = "0";
    static constexpr const char* DefaultTimeSynchronization = "computer clock";
    static constexpr const char* DefaultLicense =
        "ODbL 1.0 http://opendatacommons.org/licenses/odbl/summary/";

    std::string Location; // town / region / country - site
    std::optional<double> Latitude;
    std::optional<double> Longitude;
    double Elevation = 0;
    // An IANA zone name ("Europe/Madrid"); empty: the system's zone.
    std::string TimeZone;
    std::string InstrumentId;
    std::string DataSupplier;
    std::string Filter = DefaultFilter;
    std::string MeasurementDirection = DefaultMeasurementDirection;
    std::string FieldOfView = DefaultFieldOfView; // degrees, a number
    std::string CoverOffset = DefaultCoverOffset; // magnitudes, a number
    std::string TimeSynchronization = DefaultTimeSynchronization;
    std::string License = DefaultLicense;

    // The position when latitude and longitude are both set.
    std::optional<TGeoPosition> Position() const;
};

// The longest text a site value may have, in characters, so that every
// header line of the skyglow data format stays within the 150 characters its
// definition allows.
inline constexpr std::size_t MaxSiteTextLength = 100;
// The instrument ID also names the night's file.
inline constexpr std::size_t MaxInstrumentIdLength = 64;

// Readers of the values as a person types them, with blanks around them
// allowed and "." as the decimal point whatever the locale. Each throws ESite
// with a message that names the value and its range.
double ParseLatitude(std::string_view Text);
double ParseLongitude(std::string_view Text);
double ParseElevation(std::string_view Text);

// Throws ESite when a value is out of range or a text cannot be used: a text
// is UTF-8 without control characters, at most MaxSiteTextLength characters
// (the skyglow files' header, which holds only ASCII, gets its ASCII
// transliteration: output/SkyglowFile.h); the instrument ID, which names the
// files, holds only letters without accents, digits, blanks and - _ . + ( ),
// and does not begin with "."; the time zone is a known IANA name.
void CheckSite(const TSite& Site);

// The checks of CheckSite one at a time, for a dialog that checks each field
// as it is left.
void CheckLatitude(double Latitude);
void CheckLongitude(double Longitude);
void CheckElevation(double Elevation);
void CheckTimeZoneName(const std::string& Name);
void CheckInstrumentId(const std::string& Id);
void CheckFieldOfView(const std::string& Text);
void CheckCoverOffset(const std::string& Text);
// What names the value in the message, e.g. "location name".
void CheckSiteText(const std::string& What, const std::string& Text);
