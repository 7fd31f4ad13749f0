/*
 * Turns the text of a listening address into a host and a port, and back into text.
 * ParseListenAddress finds which of the three forms it has, inet_pton judges the host and
 * portNumber the port, and refuse ends each failure with one exception that quotes the whole text.
 * Only numeric addresses pass, as no name is looked up.
 */
#include "serve/ListenAddress.h"

#include "platform/Conversions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>

namespace {

[[noreturn]] void refuse(const std::string& text)
{
    throw EListenAddress("'" + text +
                         "' is not a listening address. Give a port (8080: this computer "
                         "only), or an address and a port: 0.0.0.0:8080 for every network "
                         "interface, [::]:8080 for IPv6 as well, 192.0.2.7:8080 for one "
                         "interface.");
}

bool isIPv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIPv6(const std::string& text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Five digits at most, then the range: "00080" gives 80, "70000" is refused by the range and "+80"
// by the digit test.
int portNumber(const std::string& whole, std::string_view text)
{
    int port = 0;
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        !tryStrToInt(text, port) || port > 65535)
        refuse(whole);
    return port;
}

} // namespace

std::string TListenAddress::Text() const
{
    const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return host + ":" + std::to_string(Port);
}

bool TListenAddress::Loopback() const
{
    in_addr v4{};
    if (inet_pton(AF_INET, Host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, Host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

TListenAddress ParseListenAddress(const std::string& Text)
{
    TListenAddress address;
    // inet_pton reads a C string and would stop at a NUL, so one is refused here.
    if (Text.empty() || Text.size() > 64 || Text.find('\0') != std::string::npos)
        refuse(Text);
    if (Text.front() == '[') {
        const auto close = Text.find(']');
        if (close == std::string::npos || close + 1 >= Text.size() || Text[close + 1] != ':')
            refuse(Text);
        // "[::1]:8080" has its bracket at 4: the host is the three characters from 1, the port
        // starts at 6.
        address.Host = Text.substr(1, close - 1);
        if (!isIPv6(address.Host))
            refuse(Text);
        address.Port = portNumber(Text, std::string_view(Text).substr(close + 2));
        return address;
    }
    const auto colon = Text.find(':');
    if (colon == std::string::npos) {
        address.Port = portNumber(Text, Text);
        return address;
    }
    if (Text.find(':', colon + 1) != std::string::npos)
        refuse(Text); // an IPv6 address without brackets, or worse
    address.Host = Text.substr(0, colon);
    if (!isIPv4(address.Host))
        refuse(Text);
    address.Port = portNumber(Text, std::string_view(Text).substr(colon + 1));
    return address;
}
