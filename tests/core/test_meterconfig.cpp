// The meter a stored configuration names, checked as the window checks it.
#include "settings/MeterConfig.h"
#include "reading/MeterModels.h"

#include <gtest/gtest.h>

namespace {

// Turns stored configuration lines into meter setups and checks the results. Each line goes
// through TSQMConfig into MeterSetupFromConfig, which gives back an address, a time-out and a baud
// rate, or throws EMeterAddress with the message the window would show. The model's name decides
// which fields of the line count, so one test fixes the names and their order, one the lines that
// are taken and one the Ethernet lines that are refused.
TEST(MeterConfig, TheWindowsModelsInTheirOrder)
{
    // The order is more than display: a stored model that is not in the list is read as the first
    // entry, so another name in front would change what the line with model "0" gives.
    EXPECT_EQ(MeterModelNames(),
              (std::vector<std::string>{"LE (Ethernet)", "LR (RS-232)", "LU (USB)"}));
}

TEST(MeterConfig, EachModelGivesItsMeter)
{
    using TKind = TMeterAddress::TKind;
    const struct {
        // Name, model, host, TCP port, time-out in milliseconds, serial port and baud rate. The
        // raw strings need the delimiter x because "LE (Ethernet)" holds a bracket followed by a
        // quote, which would end a plain raw string.
        std::string Line;
        TKind Kind;
        // Text joins host and port and puts an IPv6 host in brackets, while Host stays bare:
        // fe80::1 with port 10001 gives [fe80::1]:10001. For a serial meter Text is the port's
        // name and Host is empty.
        std::string Text, Host;
        int TcpPort;
        // Empty for an Ethernet meter, even though its line stores COM1.
        std::string Port;
        // A stored 2500 comes out as 2000.
        int TimeoutMs, BaudRate;
    } cases[] = {
        {R"x("SQM0", "LE (Ethernet)", 192.0.2.50, 10001, 8000, COM1, 115200)x", TKind::Ethernet,
         "192.0.2.50:10001", "192.0.2.50", 10001, "", 8000, 115200},
        // The window shows the time-out in whole seconds.
        {R"x("SQM0", "le (ethernet)", sqm.local, 2000, 2500, COM1, 115200)x", TKind::Ethernet,
         "sqm.local:2000", "sqm.local", 2000, "", 2000, 115200},
        {R"x("SQM0", "LE (Ethernet)", fe80::1, 10001, 30000, COM1, 115200)x", TKind::Ethernet,
         "[fe80::1]:10001", "fe80::1", 10001, "", 30000, 115200},
        // A model the list does not know is the first entry, as in the window.
        {R"x("SQM0", "0", 198.51.100.2, 10001, 8000, COM1, 115200)x", TKind::Ethernet,
         "198.51.100.2:10001", "198.51.100.2", 10001, "", 8000, 115200},
        {R"x("SQM0", "LU (USB)", (null), 10001, 8000, /dev/ttyUSB0, 115200)x", TKind::Serial,
         "/dev/ttyUSB0", "", 10001, "/dev/ttyUSB0", 8000, 115200},
        {R"x("SQM0", "LR (RS-232)", (null), 10001, 8000, COM3, 9600)x", TKind::Serial, "COM3", "",
         10001, "COM3", 8000, 9600},
        // No port stored: the first of the window's list.
        {R"x("SQM0", "LU (USB)", (null), 10001, 8000, (null), 115200)x", TKind::Serial, "COM1", "",
         10001, "COM1", 8000, 115200},
        // The serial meters need no address, port or time-out.
        {R"x("SQM0", "LU (USB)", , abc, 0, COM2, 115200)x", TKind::Serial, "COM2", "", 10001,
         "COM2", 8000, 115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const TMeterSetup setup = MeterSetupFromConfig(TSQMConfig(c.Line));
        EXPECT_EQ(setup.Address.Kind, c.Kind);
        EXPECT_EQ(setup.Address.Text, c.Text);
        EXPECT_EQ(setup.Address.Host, c.Host);
        EXPECT_EQ(setup.Address.TcpPort, c.TcpPort);
        EXPECT_EQ(setup.Address.Port, c.Port);
        EXPECT_EQ(setup.TimeoutMs, c.TimeoutMs);
        EXPECT_EQ(setup.BaudRate, c.BaudRate);
    }
}

TEST(MeterConfig, EthernetChecksGiveTheWindowsMessages)
{
    // The limits are tried just outside: ports 0 and 65536, and time-outs that in whole seconds
    // are 0 (999 ms) and 31 (31000 ms). A line that stops after the model counts as one without an
    // address.
    const struct {
        std::string Line, Message;
    } cases[] = {
        {R"x("SQM0", "LE (Ethernet)", (null), 10001, 8000, COM1, 115200)x",
         "A non-blank IP Address must be entered."},
        {R"x("SQM0", "LE (Ethernet)")x", "A non-blank IP Address must be entered."},
        // The address is checked first.
        {R"x("SQM0", "LE (Ethernet)", (null), 0, 0, COM1, 115200)x",
         "A non-blank IP Address must be entered."},
        {R"x("SQM0", "LE (Ethernet)", 198.51.100.2, 0, 8000, COM1, 115200)x",
         "Port must be between 1 and 65535 inclusively."},
        {R"x("SQM0", "LE (Ethernet)", 198.51.100.2, 65536, 8000, COM1, 115200)x",
         "Port must be between 1 and 65535 inclusively."},
        {R"x("SQM0", "LE (Ethernet)", 198.51.100.2, -1, 8000, COM1, 115200)x",
         "Port must be between 1 and 65535 inclusively."},
        {R"x("SQM0", "LE (Ethernet)", 198.51.100.2, 10001, 999, COM1, 115200)x",
         "Timeout must be between 1 and 30 inclusively."},
        {R"x("SQM0", "LE (Ethernet)", 198.51.100.2, 10001, 31000, COM1, 115200)x",
         "Timeout must be between 1 and 30 inclusively."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        try {
            MeterSetupFromConfig(TSQMConfig(c.Line));
            // Reached only when nothing was thrown; without it a line wrongly taken would pass
            // unnoticed. It does not end the test, so the remaining lines are still tried.
            ADD_FAILURE() << "taken";
        } catch (const EMeterAddress& error) {
            EXPECT_EQ(error.Message(), c.Message);
        }
    }
}

} // namespace
