#include "settings/MeterConfig.h"

#include "platform/Text.h"
#include "reading/MeterModels.h"

#include <string>

namespace {

TMeterModel modelOf(const std::string& text)
{
    const auto& names = MeterModelNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (sameText(names[i], text))
            return static_cast<TMeterModel>(i);
    return TMeterModel::LE;
}

bool isBlankAddress(const std::string& text)
{
    return text.empty() || text == "(null)";
}

} // namespace

TMeterSetup MeterSetupFromConfig(const TSQMConfig& Config)
{
    TMeterSetup setup;
    setup.Model = modelOf(Config.Model);
    if (setup.Model == TMeterModel::LE) {
        if (isBlankAddress(Config.IpAddress))
            throw EMeterAddress("A non-blank IP Address must be entered.");
        // The numbers are stored unsigned; the window shows and checks them
        // as they are stored.
        if (Config.TcpPort < 1 || Config.TcpPort > 65535)
            throw EMeterAddress("Port must be between 1 and 65535 inclusively.");
        const std::uint32_t seconds = Config.TimeoutMs / 1000;
        if (seconds < 1 || seconds > 30)
            throw EMeterAddress("Timeout must be between 1 and 30 inclusively.");
        setup.Address.Kind = TMeterAddress::TKind::Ethernet;
        setup.Address.Host = Config.IpAddress;
        setup.Address.TcpPort = static_cast<int>(Config.TcpPort);
        const bool ipv6 = Config.IpAddress.find(':') != std::string::npos;
        setup.Address.Text = (ipv6 ? "[" + Config.IpAddress + "]" : Config.IpAddress) + ":" +
                             std::to_string(Config.TcpPort);
        setup.TimeoutMs = static_cast<int>(seconds) * 1000;
        return setup;
    }
    setup.Address.Kind = TMeterAddress::TKind::Serial;
    setup.Address.Port = isBlankAddress(Config.ComPort) ? "COM1" : Config.ComPort;
    setup.Address.Text = setup.Address.Port;
    setup.BaudRate = static_cast<int>(Config.BaudRate);
    return setup;
}
