#include "settings/SkyglowSettings.h"

#include "platform/IniFile.h"
#include "settings/IniText.h"

namespace {

const std::string skyglowSection = "Skyglow";

} // namespace

TSkyglowSettings LoadSkyglowSettings(const std::string& FileName, const std::string& DefaultFolder)
{
    TSkyglowSettings settings;
    settings.Folder = DefaultFolder;
    try {
        const TIniFile file(FileName);
        settings.Save = file.ReadBool(skyglowSection, "Save", settings.Save);
        const std::string folder = file.ReadString(skyglowSection, "Folder", {});
        if (!folder.empty())
            settings.Folder = folder;
    } catch (...) {
        // A file that cannot be read leaves the defaults, as for the meter.
    }
    return settings;
}

void SaveSkyglowSettings(const std::string& FileName, const TSkyglowSettings& Settings)
{
    TIniFile(FileName).WriteStrings(skyglowSection, {{"Save", Settings.Save ? "1" : "0"},
                                                     {"Folder", iniValueFor(Settings.Folder)}});
}
