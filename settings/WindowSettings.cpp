#include "settings/WindowSettings.h"

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

const std::string sectionName = "Window";

} // namespace

TWindowOptions LoadWindowOptions(const std::string& FileName)
{
    TWindowOptions options;
    try {
        const TIniFile file(FileName);
        options.ChartShown = file.ReadBool(sectionName, "Chart", options.ChartShown);
        options.NightVision = file.ReadBool(sectionName, "NightVision", options.NightVision);
        const std::string address = std::string(
            trimText(file.ReadString(sectionName, "DiscoveryAddress", options.DiscoveryAddress)));
        if (!address.empty())
            options.DiscoveryAddress = address;
        options.KeepReading = file.ReadBool(sectionName, "KeepReading", options.KeepReading);
    } catch (...) {
        // A file that cannot be read leaves the defaults, as for the meter.
    }
    return options;
}

void SaveWindowOptions(const std::string& FileName, const TWindowOptions& Options)
{
    TIniFile file(FileName);
    file.WriteBool(sectionName, "Chart", Options.ChartShown);
    file.WriteBool(sectionName, "NightVision", Options.NightVision);
    file.WriteString(sectionName, "DiscoveryAddress", Options.DiscoveryAddress);
    file.WriteBool(sectionName, "KeepReading", Options.KeepReading);
}
