#pragma once

#include "platform/Exception.h"

#include <string>

// A listening address that is not of the form [ADDR:]PORT. Its message names
// the forms an address may take.
class EListenAddress : public Exception {
public:
    using Exception::Exception;
};

// Where a server of lumivar-cli listens: the dashboard, the Alpaca device, a
// shared meter. A bare port listens on the loopback only, so that nothing is
// served to the network unless the user names an address for it:
//   8080              127.0.0.1, port 8080
//   0.0.0.0:8080      every IPv4 interface
//   192.0.2.7:8080    one interface
//   [::]:8080         every interface, IPv6 (and IPv4 where the system maps it)
//   [::1]:8080        the IPv6 loopback
// Port 0 lets the system choose a free port, which the server then reports.
struct TListenAddress {
    std::string Host = "127.0.0.1"; // an IPv4 or IPv6 address, without brackets
    int Port = 0;

    // "127.0.0.1:8080", "[::1]:8080"
    std::string Text() const;
    bool Loopback() const;
};

// Reads a listening address; throws EListenAddress for anything else.
TListenAddress ParseListenAddress(const std::string& Text);
