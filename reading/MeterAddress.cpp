#include "reading/MeterAddress.h"

#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "platform/Conversions.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

[[noreturn]] void refuse(const std::string& text)
{
    throw EMeterAddress("'" + text +
                        "' is not a meter address. Give HOST[:PORT] for an SQM-LE (port 10001 "
                        "when left out, an IPv6 address in brackets: [fe80::1]:10001), or a "
                        "serial port for an SQM-LU or SQM-LR: a device path such as "
                        "/dev/ttyUSB0, or COM1, COM2, ...");
}

bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "COM" and digits: a serial port by its Windows name, or no address at all
// when the number is not one (COM0, COM007).
bool looksLikeComPort(const std::string& text)
{
    if (text.size() < 4)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return false;
    return isDigits(std::string_view(text).substr(3));
}

bool isComPort(const std::string& text)
{
    const std::string_view number = std::string_view(text).substr(3);
    return number.size() <= 3 && number.front() != '0';
}

// Letters, digits, "-", "_" and "." make a host name or an IPv4 address.
bool isHostName(std::string_view text)
{
    return !text.empty() && text.size() <= 253 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
           });
}

// An IPv6 address as the system reads it, with a zone after "%" when it
// names an interface ("fe80::1%eth0").
bool isIPv6Text(std::string_view text)
{
    const std::size_t percent = text.find('%');
    const std::string_view address = text.substr(0, percent);
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty() || zone.size() >= IF_NAMESIZE ||
            !std::all_of(zone.begin(), zone.end(), [](unsigned char c) {
                return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
            }))
            return false;
    }
    in6_addr parsed{};
    return address.size() < INET6_ADDRSTRLEN &&
           ::inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

int portNumber(const std::string& whole, std::string_view text)
{
    int port = 0;
    if (!isDigits(text) || !tryStrToInt(text, port) || port < 1 || port > 65535)
        refuse(whole);
    return port;
}

} // namespace

TMeterAddress ParseMeterAddress(const std::string& Text)
{
    TMeterAddress address;
    address.Text = Text;
    if (Text.find('\0') != std::string::npos)
        refuse(Text);
    if (!Text.empty() && Text.front() == '/') {
        address.Kind = TMeterAddress::TKind::Serial;
        address.Port = Text;
        return address;
    }
    if (looksLikeComPort(Text)) {
        if (!isComPort(Text))
            refuse(Text);
        address.Kind = TMeterAddress::TKind::Serial;
        address.Port = Text;
        return address;
    }

    address.Kind = TMeterAddress::TKind::Ethernet;
    const std::string_view text(Text);
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            refuse(Text);
        const std::string_view host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!isIPv6Text(host))
            refuse(Text);
        address.Host = std::string(host);
        if (!rest.empty()) {
            if (rest.front() != ':')
                refuse(Text);
            address.TcpPort = portNumber(Text, rest.substr(1));
        }
        return address;
    }

    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        // More than one colon: an IPv6 address without a port, or no address.
        if (!isIPv6Text(text))
            refuse(Text);
        address.Host = Text;
        return address;
    }
    const std::string_view host = text.substr(0, colon);
    if (!isHostName(host))
        refuse(Text);
    address.Host = std::string(host);
    if (colon != std::string_view::npos)
        address.TcpPort = portNumber(Text, text.substr(colon + 1));
    return address;
}

std::unique_ptr<TDmSQMBase> MakeMeter(const TMeterAddress& Address, int TimeoutMs, int BaudRate)
{
    if (Address.Kind == TMeterAddress::TKind::Ethernet) {
        auto meter = std::make_unique<TDmSQMLE>();
        meter->Host = Address.Host;
        meter->TcpPort = Address.TcpPort;
        meter->TimeoutMs = TimeoutMs;
        return meter;
    }
    auto meter = std::make_unique<TDmSQMLUR>();
    meter->SetPort(Address.Port);
    meter->SetRate(BaudRate);
    return meter;
}
