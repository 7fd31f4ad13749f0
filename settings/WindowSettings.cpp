#include "settings/WindowSettings.h"

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

const std::string windowSection = "Window";

} // namespace

TWindowOptions LoadWindowOptions(const std::string& FileName)
{
    TWindowOptions options;
    try {
        const TIniFile file(FileName);
        options.ChartShown = file.ReadBool(windowSection, "Chart", options.ChartShown);
        options.NightVision = file.ReadBool(windowSection, "NightVision", options.NightVision);
        const std::string address = std::string(
            trimText(file.ReadString(windowSection, "DiscoveryAddress", options.DiscoveryAddress)));
        if (!address.empty())
            options.DiscoveryAddress = address;
        options.KeepReading = file.ReadBool(windowSection, "KeepReading", options.KeepReading);
    } catch (...) {
        // A file that cannot be read leaves the defaults, as for the meter.
    }
    return options;
}

void SaveWindowOptions(const std::string& FileName, const TWindowOptions& Options)
{
    TIniFile file(FileName);
    file.WriteBool(windowSection, "Chart", Options.ChartShown);
    file.WriteBool(windowSection, "NightVision", Options.NightVision);
    file.WriteString(windowSection, "DiscoveryAddress", Options.DiscoveryAddress);
    file.WriteBool(windowSection, "KeepReading", Options.KeepReading);
}
