#pragma once

#include "meters/Dm_SQMBase.h"
#include "platform/Exception.h"

#include <memory>
#include <string>

// A meter address text that names no meter. Its message names the forms an
// address may take.
class EMeterAddress : public Exception {
public:
    using Exception::Exception;
};

// Where a meter is reached.
//   HOST[:PORT]        an SQM-LE (port 10001 when left out); an IPv6 address
//                      stands in brackets: [fe80::1]:10001
//   /dev/ttyUSB0       a serial port, SQM-LU or SQM-LR, by its device path
//   COM3               a serial port by its Windows name (/dev/ttyS2 here)
struct TMeterAddress {
    enum class TKind { Ethernet, Serial };

    static constexpr int DefaultTcpPort = 10001;
    static constexpr int DefaultBaudRate = 115200;

    TKind Kind = TKind::Ethernet;
    std::string Host; // Ethernet: host name or address, without brackets
    int TcpPort = DefaultTcpPort;
    std::string Port; // Serial: the port as given ("/dev/ttyUSB0", "COM3")
    std::string Text; // the address as given
    // Where it was given, for messages: "meters.txt, line 3"; empty for the
    // command line.
    std::string Origin;
};

// Reads an address; throws EMeterAddress for anything else.
TMeterAddress ParseMeterAddress(const std::string& Text);

// A new meter for the address, configured and not connected: an SQM-LE with
// the time-out, or a serial meter at the line speed.
std::unique_ptr<TDmSQMBase> MakeMeter(const TMeterAddress& Address, int TimeoutMs, int BaudRate);
