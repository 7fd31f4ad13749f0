#include "output/MqttSettings.h"

#include "platform/Conversions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

[[noreturn]] void refuseUrl(const std::string& url)
{
    throw EMqtt("'" + url +
                "' is not an MQTT broker address. Give mqtt://HOST[:PORT] (port 1883 when left "
                "out) or mqtts://HOST[:PORT] for TLS (port 8883), an IPv6 address in brackets: "
                "mqtt://[fe80::1]:1883");
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool isHostChar(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
}

bool isIPv6Char(unsigned char c)
{
    return std::isxdigit(c) != 0 || c == ':' || c == '.' || c == '%' || std::isalnum(c) != 0;
}

int portNumber(const std::string& url, const std::string& text)
{
    int port = 0;
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        !tryStrToInt(text, port) || port < 1 || port > 65535)
        refuseUrl(url);
    return port;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string TMqttBroker::Text() const
{
    const bool v6 = Host.find(':') != std::string::npos;
    return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

TMqttBroker ParseMqttUrl(const std::string& Url)
{
    TMqttBroker broker;
    std::string rest;
    if (startsWithNoCase(Url, "mqtt://")) {
        rest = Url.substr(7);
    } else if (startsWithNoCase(Url, "mqtts://")) {
        broker.Tls = true;
        broker.Port = TMqttBroker::DefaultTlsPort;
        rest = Url.substr(8);
    } else {
        refuseUrl(Url);
    }
    if (rest.find('@') != std::string::npos)
        throw EMqtt("The MQTT broker address must not hold a user name or password, where every "
                    "user of the machine could see them: give them in the file of "
                    "--mqtt-credentials or in LUMIVAR_MQTT_USERNAME and LUMIVAR_MQTT_PASSWORD.");
    // A path means nothing to an MQTT broker; a bare "/" at the end is allowed.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();

    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            refuseUrl(Url);
        broker.Host = rest.substr(1, close - 1);
        if (broker.Host.find(':') == std::string::npos ||
            !std::all_of(broker.Host.begin(), broker.Host.end(),
                         [](unsigned char c) { return isIPv6Char(c); }))
            refuseUrl(Url);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                refuseUrl(Url);
            broker.Port = portNumber(Url, after.substr(1));
        }
        return broker;
    }
    const auto colon = rest.find(':');
    broker.Host = rest.substr(0, colon);
    if (broker.Host.empty() || broker.Host.size() > 253 ||
        !std::all_of(broker.Host.begin(), broker.Host.end(),
                     [](unsigned char c) { return isHostChar(c); }))
        refuseUrl(Url);
    if (colon != std::string::npos)
        broker.Port = portNumber(Url, rest.substr(colon + 1));
    return broker;
}

TMqttCredentials ReadMqttCredentials(const std::string& FileName)
{
    std::ifstream file(FileName, std::ios::binary);
    if (!file)
        throw EMqtt("Cannot read the MQTT credentials file " + FileName + ": " +
                    std::strerror(errno));
    TMqttCredentials credentials;
    bool sawUser = false;
    bool sawPassword = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto equals = text.find('=');
        const std::string key = equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : trimmed(text.substr(equals + 1));
        const auto where =
            "The MQTT credentials file " + FileName + ", line " + std::to_string(number) + ": ";
        if (key == "username" && !sawUser) {
            credentials.Username = value;
            sawUser = true;
        } else if (key == "password" && !sawPassword) {
            credentials.Password = value;
            sawPassword = true;
        } else if (key == "username" || key == "password") {
            throw EMqtt(where + "the " + key + " is given twice.");
        } else {
            throw EMqtt(where + "expected \"username = NAME\" or \"password = SECRET\".");
        }
    }
    if (file.bad())
        throw EMqtt("Cannot read the MQTT credentials file " + FileName + ".");
    if (credentials.Username.empty())
        throw EMqtt("The MQTT credentials file " + FileName + " gives no user name.");
    return credentials;
}

TMqttCredentials MqttCredentialsFromEnvironment()
{
    TMqttCredentials credentials;
    if (const char* user = std::getenv("LUMIVAR_MQTT_USERNAME"))
        credentials.Username = user;
    if (const char* password = std::getenv("LUMIVAR_MQTT_PASSWORD"))
        credentials.Password = password;
    return credentials;
}
