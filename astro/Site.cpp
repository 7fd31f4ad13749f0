/*
 * Reads the numbers and texts that describe a site and refuses unusable ones with a message for
 * the user. The parse functions turn text into a number through numberIn and hand it to the
 * matching range check, so typed and stored values meet the same limits and wording. Field of view
 * and cover offset stay texts, and checkNumberText only judges them. CheckSite runs the checks in
 * a fixed order and ends at the first that throws; none of them changes the site.
 */
#include "astro/Site.h"

#include "astro/TimeZone.h"
#include "platform/Conversions.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>

namespace {

// The number in a text, or nothing when it holds none: a meter field's
// grammar (blanks, sign, digits with one ".", exponent), finite only.
std::optional<double> numberIn(std::string_view text)
{
    // A failed conversion becomes an empty result, so each caller can throw ESite with its own
    // rule text instead of letting EConvertError out.
    try {
        const double value = strToFloat(trimText(text));
        if (std::isfinite(value))
            return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// Shared by the parser and the range check, which both append ", not '...'." to it, so the text
// must not end with a full stop.
const char* const latitudeRule =
    "The latitude must be a number of degrees from -90 to 90, north positive, with \".\" as "
    "the decimal point";
const char* const longitudeRule =
    "The longitude must be a number of degrees from -180 to 180, east positive, with \".\" as "
    "the decimal point";
const char* const elevationRule =
    "The elevation must be a number of metres above sea level from -1000 to 10000";

constexpr double minElevation = -1000;
constexpr double maxElevation = 10000;

bool isInstrumentIdCharacter(char c)
{
    // Explicit ranges rather than isalpha keep the answer independent of the locale. Each byte of
    // a multi-byte UTF-8 character falls outside them, so accented letters are refused.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    const std::string_view others = " -_.+()";
    return others.find(c) != std::string_view::npos;
}

// Judges a number that is kept as text. With lowIncluded false the lower limit itself is refused:
// for 0 to 180, "0" throws while "0.1" and "180" pass.
void checkNumberText(const std::string& text, const std::string& rule, double low, double high,
                     bool lowIncluded)
{
    const auto value = numberIn(text);
    if (!value || *value > high || (lowIncluded ? *value < low : *value <= low))
        throw ESite(rule + ", not " + quoted(text) + ".");
}

} // namespace

std::optional<TGeoPosition> TSite::Position() const
{
    // A latitude or longitude of 0 is a real place, so this tests whether a value is set, not
    // whether it is zero.
    if (!Latitude || !Longitude)
        return std::nullopt;
    return TGeoPosition{*Latitude, *Longitude, Elevation};
}

void CheckLatitude(double Latitude)
{
    // Written as a negated "in range" so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(Latitude >= -90 && Latitude <= 90))
        throw ESite(std::string(latitudeRule) + ", not " + quoted(floatToStr(Latitude)) + ".");
}

void CheckLongitude(double Longitude)
{
    if (!(Longitude >= -180 && Longitude <= 180))
        throw ESite(std::string(longitudeRule) + ", not " + quoted(floatToStr(Longitude)) + ".");
}

void CheckElevation(double Elevation)
{
    if (!(Elevation >= minElevation && Elevation <= maxElevation))
        throw ESite(std::string(elevationRule) + ", not " + quoted(floatToStr(Elevation)) + ".");
}

double ParseLatitude(std::string_view Text)
{
    // Two failures are told apart here: text without a number is quoted as typed, while a number
    // out of range is quoted by the check as floatToStr writes it.
    const auto value = numberIn(Text);
    if (!value)
        throw ESite(std::string(latitudeRule) + ", not " + quoted(Text) + ".");
    CheckLatitude(*value);
    return *value;
}

double ParseLongitude(std::string_view Text)
{
    const auto value = numberIn(Text);
    if (!value)
        throw ESite(std::string(longitudeRule) + ", not " + quoted(Text) + ".");
    CheckLongitude(*value);
    return *value;
}

double ParseElevation(std::string_view Text)
{
    const auto value = numberIn(Text);
    if (!value)
        throw ESite(std::string(elevationRule) + ", not " + quoted(Text) + ".");
    CheckElevation(*value);
    return *value;
}

void CheckTimeZoneName(const std::string& Name)
{
    // An empty name means the system's zone and needs no lookup. The zone that Named returns is
    // dropped; the call is made only for its failure on a name it cannot use.
    if (!Name.empty())
        TTimeZone::Named(Name);
}

void CheckSiteText(const std::string& What, const std::string& Text)
{
    // The result is empty when the text cannot be decoded, so that must be tested before the
    // characters are looked at. An empty text passes.
    const std::optional<std::u32string> characters = utf8Characters(Text);
    if (!characters || std::any_of(characters->begin(), characters->end(), isControlCharacter))
        throw ESite("The " + What +
                    " may hold letters, digits, blanks and punctuation, in UTF-8, but no tabs, "
                    "line breaks or other control characters.");
    // Counts decoded characters, not bytes: 100 two-byte letters fill 200 bytes and still pass.
    if (characters->size() > MaxSiteTextLength)
        throw ESite("The " + What + " may be at most " + std::to_string(MaxSiteTextLength) +
                    " characters long.");
}

void CheckInstrumentId(const std::string& Id)
{
    // An empty ID passes this loop and both checks after it.
    for (const char c : Id) {
        if (!isInstrumentIdCharacter(c))
            throw ESite("The instrument ID names the data files, so it may hold only letters "
                        "without accents, digits, blanks and the characters - _ . + ( ), not " +
                        quoted(Id) + ".");
    }
    if (!Id.empty() && Id.front() == '.')
        throw ESite("The instrument ID names the data files, so it may not begin with \".\".");
    // Only one-byte characters get this far, so the byte count equals the character count.
    if (Id.size() > MaxInstrumentIdLength)
        throw ESite("The instrument ID may be at most " + std::to_string(MaxInstrumentIdLength) +
                    " characters long.");
}

void CheckFieldOfView(const std::string& Text)
{
    checkNumberText(Text,
                    "The field of view must be a number of degrees above 0 and at most 180, "
                    "with \".\" as the decimal point",
                    0, 180, false);
}

void CheckCoverOffset(const std::string& Text)
{
    // Both limits are allowed here, so "-10" and "10" pass.
    checkNumberText(Text,
                    "The cover offset must be a number of magnitudes from -10 to 10, with \".\" "
                    "as the decimal point",
                    -10, 10, true);
}

void CheckSite(const TSite& Site)
{
    // Position() gives nothing when one of the two is missing, so half a position is reported
    // rather than silently ignored.
    if (Site.Latitude.has_value() != Site.Longitude.has_value())
        throw ESite("Give both the latitude and the longitude of the site, or neither.");
    if (Site.Latitude)
        CheckLatitude(*Site.Latitude);
    if (Site.Longitude)
        CheckLongitude(*Site.Longitude);
    CheckElevation(Site.Elevation);
    CheckSiteText("location name", Site.Location);
    // The text check comes before the lookup, so a name with control characters or broken UTF-8
    // never reaches the time zone code.
    CheckSiteText("time zone", Site.TimeZone);
    CheckTimeZoneName(Site.TimeZone);
    CheckInstrumentId(Site.InstrumentId);
    CheckSiteText("data supplier", Site.DataSupplier);
    CheckSiteText("filter", Site.Filter);
    CheckSiteText("measurement direction", Site.MeasurementDirection);
    CheckFieldOfView(Site.FieldOfView);
    CheckCoverOffset(Site.CoverOffset);
    CheckSiteText("time synchronization", Site.TimeSynchronization);
    CheckSiteText("license", Site.License);
}
