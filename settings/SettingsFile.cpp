#include "settings/SettingsFile.h"

#include "platform/Conversions.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const std::string sqmSection = "SQM";

// An environment variable that holds an absolute path; relative ones would
// put the settings wherever the program happened to be started.
std::string absolutePathVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

void createFolder(const std::string& folder)
{
    if (folder.empty())
        throw EIniFileException("Cannot create the settings folder: there is no folder for it");
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw EIniFileException("Cannot create the settings folder " + folder + ": " +
                                error.message());
}

} // namespace

std::string SettingsFolder()
{
    std::string base = absolutePathVariable("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = absolutePathVariable("HOME");
        if (home.empty())
            return {};
        base = withoutTrailingSlashes(home) + "/.config";
    }
    return withoutTrailingSlashes(base) + "/Velloran/Lumivar/1.3";
}

std::string SettingsFileName()
{
    return SettingsFolder() + "/lumivar.ini";
}

TLoadedSettings LoadSettings(const std::string& FileName, const std::string& DefaultFile)
{
    TLoadedSettings loaded;
    try {
        const TIniFile ini(FileName);
        const std::string line = ini.ReadString(sqmSection, "Config-1", {});
        if (!line.empty())
            loaded.Config = TSQMConfig(line);
        loaded.Timer = ini.ReadInteger(sqmSection, "Timer", 15);
        loaded.Store = ini.ReadBool(sqmSection, "Store", false);
        loaded.File = ini.ReadString(sqmSection, "File", DefaultFile);
    } catch (...) {
        // A settings file that cannot be read must never keep the window from
        // opening: what was read so far is used, the rest keeps its defaults.
    }
    return loaded;
}

void SaveSettings(const std::string& Folder, const std::string& FileName,
                  const TWindowSettings& Values)
{
    TSQMConfig config;
    config.Name = "SQM0";
    config.Model = Values.Model;
    config.IpAddress = trimText(Values.IpAddress);
    config.TcpPort = static_cast<std::uint32_t>(strToInt(Values.TcpPort));
    // Unsigned, so that a huge entry wraps as 32-bit arithmetic does instead
    // of overflowing.
    config.TimeoutMs = static_cast<std::uint32_t>(strToInt(Values.Timeout)) * 1000u;
    config.ComPort = trimText(Values.ComPort);

    TIniFile ini(FileName);
    createFolder(Folder);
    ini.WriteString(sqmSection, "Config-1", config.AsString(true));
    ini.WriteString(sqmSection, "Timer", Values.Timer);
    ini.WriteBool(sqmSection, "Store", Values.Store);
    ini.WriteString(sqmSection, "File", Values.File);
}
