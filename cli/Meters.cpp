#include "cli/Commands.h"

#include "cli/Usage.h"
#include "platform/Conversions.h"
#include "reading/MeterList.h"
#include "settings/MeterConfig.h"
#include "settings/SettingsFile.h"

#include <filesystem>

namespace {

int timeoutMs(const std::string& text)
{
    int seconds = 0;
    if (!tryStrToInt(text, seconds) || seconds < 1 || seconds > 30)
        throw EUsage("Timeout must be between 1 and 30 inclusively.");
    return seconds * 1000;
}

int baudRate(const std::string& text)
{
    int rate = 0;
    if (!tryStrToInt(text, rate) || rate < 1)
        throw EUsage("'" + text +
                     "' is not a line speed: give it in bits per second, such as 115200.");
    return rate;
}

TMeterSetup settingsMeter()
{
    const std::string fileName = SettingsFileName();
    std::error_code error;
    if (fileName.empty() || !std::filesystem::is_regular_file(fileName, error))
        throw EUsage("The window's settings file " + (fileName.empty() ? "" : fileName + " ") +
                     "does not exist: start the window, set up the meter and close it, or give "
                     "the meter's address.");
    const TLoadedSettings loaded = LoadSettings(fileName, {});
    TMeterSetup setup = MeterSetupFromConfig(loaded.Config);
    setup.Address.Origin = "the window's settings";
    return setup;
}

} // namespace

std::vector<TMeterSetup> ResolveMeters(const TMeterOptions& Options)
{
    std::vector<TMeterSetup> setups;
    for (const std::string& text : Options.Meters) {
        TMeterSetup setup;
        setup.Address = ParseMeterAddress(text);
        setups.push_back(setup);
    }
    for (const std::string& list : Options.MeterFiles)
        for (const TMeterAddress& address : ReadMeterList(list)) {
            TMeterSetup setup;
            setup.Address = address;
            setups.push_back(setup);
        }
    if (Options.Settings)
        setups.push_back(settingsMeter());
    if (setups.empty())
        throw EUsage("Give a meter address, or --settings for the meter the window is set to.");

    // What is given on the command line goes before what the settings say.
    for (TMeterSetup& setup : setups) {
        if (Options.Timeout)
            setup.TimeoutMs = timeoutMs(*Options.Timeout);
        if (Options.Baud)
            setup.BaudRate = baudRate(*Options.Baud);
    }
    return setups;
}
