#include "settings/SiteSettings.h"

#include "platform/Conversions.h"
#include "platform/IniFile.h"
#include "settings/IniText.h"

#include <vector>

namespace {

const std::string siteSection = "Site";

std::string optionalNumber(const std::optional<double>& value)
{
    return value ? floatToStr(*value) : std::string();
}

// A text key: written as it is, read back the same.
struct TextKey {
    const char* Name;
    std::string TSite::*Member;
};

const std::vector<TextKey>& textKeys()
{
    static const std::vector<TextKey> keys{
        {"Location", &TSite::Location},
        {"TimeZone", &TSite::TimeZone},
        {"InstrumentID", &TSite::InstrumentId},
        {"DataSupplier", &TSite::DataSupplier},
        {"Filter", &TSite::Filter},
        {"MeasurementDirection", &TSite::MeasurementDirection},
        {"FieldOfView", &TSite::FieldOfView},
        {"CoverOffset", &TSite::CoverOffset},
        {"TimeSynchronization", &TSite::TimeSynchronization},
        {"License", &TSite::License},
    };
    return keys;
}

} // namespace

TSite LoadSite(const std::string& FileName)
{
    // Read once for all the keys: every command of lumivar-cli that knows a
    // site reads them as it starts.
    const std::string ini = TIniFile(FileName).ReadContent();
    auto read = [&ini](const char* key, const std::string& fallback) {
        return iniReadString(ini, siteSection, key, fallback);
    };
    TSite site;
    try {
        for (const TextKey& key : textKeys())
            site.*key.Member = read(key.Name, site.*key.Member);
        const std::string latitude = read("Latitude", {});
        if (!latitude.empty())
            site.Latitude = ParseLatitude(latitude);
        const std::string longitude = read("Longitude", {});
        if (!longitude.empty())
            site.Longitude = ParseLongitude(longitude);
        const std::string elevation = read("Elevation", {});
        if (!elevation.empty())
            site.Elevation = ParseElevation(elevation);
        CheckSite(site);
    } catch (const ESite& error) {
        throw ESite("The [Site] section of the settings file " + FileName +
                    " holds a value that cannot be used. " + error.Message());
    }
    return site;
}

void SaveSite(const std::string& FileName, const TSite& Site)
{
    CheckSite(Site);
    std::vector<std::pair<std::string, std::string>> values{
        {"Location", iniValueFor(Site.Location)},
        {"Latitude", optionalNumber(Site.Latitude)},
        {"Longitude", optionalNumber(Site.Longitude)},
        {"Elevation", floatToStr(Site.Elevation)},
    };
    for (const TextKey& key : textKeys()) {
        if (std::string_view(key.Name) != "Location")
            values.emplace_back(key.Name, iniValueFor(Site.*key.Member));
    }
    TIniFile(FileName).WriteStrings(siteSection, values);
}
