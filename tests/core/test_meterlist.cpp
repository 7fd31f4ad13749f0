// A network's list of meters in a file: one address a line, comments, and a
// meter listed twice.
#include "reading/MeterList.h"
#include "tests/support/Errors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Follows a meter list from its text to a set of distinct meters. ParseMeterList turns lines into
// addresses in their order, and ReadMeterList does so from a file and also refuses one that names
// no meter. CheckDistinctMeters then compares the addresses as written, and CheckDistinctEndpoints
// the places they lead to, so a list may pass the first and fail the second. Refusals are
// EMeterAddress errors, whose message errorOf returns, or "no error" if there was none.
std::vector<std::string> textsOf(const std::vector<TMeterAddress>& meters)
{
    std::vector<std::string> texts;
    for (const TMeterAddress& meter : meters)
        texts.push_back(meter.Text);
    return texts;
}

TEST(MeterList, AddressesCommentsAndBlanks)
{
    // Spaces and tabs around an address, a comment after it and a carriage return before the line
    // end must all be dropped, or they would show up in the texts compared below.
    const std::string text = "# the roof\n"
                             "192.0.2.50\n"
                             "\n"
                             "  sqm-east.local:10001   # the east dome\r\n"
                             "\t/dev/ttyUSB0\t\n"
                             "#\n"
                             "[fe80::1]:10002\n"
                             "COM3"; // no line end at the end
    const std::vector<TMeterAddress> meters = ParseMeterList(text, "meters.txt");
    EXPECT_EQ(textsOf(meters),
              (std::vector<std::string>{"192.0.2.50", "sqm-east.local:10001", "/dev/ttyUSB0",
                                        "[fe80::1]:10002", "COM3"}));
    // The index counts meters, not lines: the comment and the blank line give no entry, so
    // meters[1] comes from the fourth line.
    EXPECT_EQ(meters[1].Host, "sqm-east.local");
    EXPECT_EQ(meters[2].Kind, TMeterAddress::TKind::Serial);
    EXPECT_EQ(meters[3].TcpPort, 10002);
    // A text without meters is no error here; only reading it from a file makes it one, as the
    // comments.txt case below shows.
    EXPECT_TRUE(ParseMeterList("", "empty").empty());
    EXPECT_TRUE(ParseMeterList("# nothing but comments\n\n   \n", "comments").empty());
}

TEST(MeterList, ABadLineIsNamedByItsNumber)
{
    struct Case {
        const char* Text;
        const char* Expected;
    };
    for (const Case c : {Case{"127.0.0.1\nnot a meter\n", "list.txt, line 2: 'not a meter' is not"},
                         Case{"\n\n127.0.0.1:99999", "list.txt, line 3: '127.0.0.1:99999'"},
                         Case{"COM0 # no such port", "list.txt, line 1: 'COM0' is not"}}) {
        SCOPED_TRACE(c.Text);
        const std::string message =
            errorOf<EMeterAddress>([&] { ParseMeterList(c.Text, "list.txt"); });
        // A search backwards from position 0 can match only there, so this asks that the message
        // begins with the expected text.
        EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << message;
        // The forms an address may take follow.
        EXPECT_NE(message.find("HOST[:PORT]"), std::string::npos);
    }
}

TEST(MeterList, FileThatCannotBeUsedIsRefusedClearly)
{
    TempDir dir;
    const std::string missing = dir.file("missing.txt");
    EXPECT_EQ(errorOf<EMeterAddress>([&] { ReadMeterList(missing); }),
              "The meter list " + missing + " cannot be read: No such file or directory.");
    EXPECT_EQ(errorOf<EMeterAddress>([&] { ReadMeterList(dir.path().string()); }),
              "The meter list " + dir.path().string() + " is a folder, not a file.");
    const std::string comments = dir.file("comments.txt");
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before it is read.
    std::ofstream(comments) << "# the meters go here\n";
    EXPECT_EQ(errorOf<EMeterAddress>([&] { ReadMeterList(comments); }),
              "The meter list " + comments + " names no meter.");
    const std::string good = dir.file("good.txt");
    std::ofstream(good) << "127.0.0.1:20001\n127.0.0.1:20002\n";
    EXPECT_EQ(textsOf(ReadMeterList(good)),
              (std::vector<std::string>{"127.0.0.1:20001", "127.0.0.1:20002"}));
}

TEST(MeterList, AMeterListedTwiceIsRefused)
{
    struct Case {
        std::vector<std::string> Texts;
        std::string Expected; // empty: all distinct
    };
    // Hosts and COM ports are compared without regard to case, and a missing port counts as 10001,
    // so sqm equals SQM:10001. Device paths keep their case: ttyUSB0 and ttyusb0 are two meters.
    // Equal texts get the "listed twice" message, differing ones the "same meter" message.
    const std::vector<Case> cases = {
        {{"sqm", "SQM:10001"}, "sqm and SQM:10001 are the same meter: list each meter once."},
        {{"127.0.0.5", "127.0.0.6", "127.0.0.5"},
         "The meter 127.0.0.5 is listed twice: list each meter once."},
        {{"COM1", "com1"}, "COM1 and com1 are the same meter: list each meter once."},
        {{"/dev/ttyUSB0", "/dev/ttyUSB0"},
         "The meter /dev/ttyUSB0 is listed twice: list each meter once."},
        {{"sqm", "sqm:10002", "/dev/ttyUSB0", "/dev/ttyusb0", "[::1]", "[::1]:10002"}, ""},
    };
    for (const Case& c : cases) {
        // Parsed one by one rather than from a list, the addresses have no line to name, so these
        // messages are without file and line number.
        std::vector<TMeterAddress> meters;
        for (const std::string& text : c.Texts)
            meters.push_back(ParseMeterAddress(text));
        const std::string message = errorOf<EMeterAddress>([&] { CheckDistinctMeters(meters); });
        EXPECT_EQ(message, c.Expected.empty() ? "no error" : c.Expected);
    }
}

TEST(MeterList, OneMeterUnderTwoNamesIsRefusedNamingBothLines)
{
    // A serial port's device, a link to it as /dev/serial/by-id has them,
    // and a port by its Windows name.
    TempDir dir;
    const std::string device = dir.file("ttyUSB7");
    // An empty ordinary file is enough for the device, since what matters is that the link and the
    // path end at the same file.
    std::ofstream(device) << "";
    const std::string link = dir.file("usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
    std::filesystem::create_symlink(device, link);

    struct Case {
        std::string List;
        std::string Expected; // empty: all distinct
    };
    const std::vector<Case> cases = {
        // localhost is 127.0.0.1 in the hosts file: no name server is asked.
        {"localhost:20001\n127.0.0.1:20001\n",
         "localhost:20001 (list.txt, line 1) and 127.0.0.1:20001 (list.txt, line 2) are the same "
         "meter, at 127.0.0.1 port 20001: list each meter once."},
        {"# ports differ\nlocalhost:20001\n127.0.0.1:20002\n", ""},
        {link + "\n127.0.0.1\n" + device + "\n", link + " (list.txt, line 1) and " + device +
                                                     " (list.txt, line 3) are the same meter, at " +
                                                     std::filesystem::canonical(device).string() +
                                                     ": list each meter once."},
        {"COM1\n/dev/ttyS0\n",
         "COM1 (list.txt, line 1) and /dev/ttyS0 (list.txt, line 2) are the same meter, at "
         "/dev/ttyS0: list each meter once."},
        {"COM1\n/dev/ttyS1\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.List);
        const std::vector<TMeterAddress> meters = ParseMeterList(c.List, "list.txt");
        // The written forms differ in every list, so the first check must let them all pass; only
        // the second finds the shared endpoint.
        EXPECT_EQ(errorOf<EMeterAddress>([&] { CheckDistinctMeters(meters); }), "no error");
        EXPECT_EQ(errorOf<EMeterAddress>([&] { CheckDistinctEndpoints(meters); }),
                  c.Expected.empty() ? "no error" : c.Expected);
    }
}

TEST(MeterList, ALineOrAListBeyondItsBoundsIsRefusedByItsLine)
{
    const std::string longLine(MaxMeterListLineLength + 1, 'x');
    // The comment counts towards the line's length: the address is short, and the comment alone
    // takes the line over the bound.
    const std::string longComment = "127.0.0.1 #" + std::string(MaxMeterListLineLength, '#');
    std::string manyComments;
    // Counting up to and including the bound gives one line too many, 100001. They are all
    // comments, so the bound on meters cannot be what refuses them.
    for (std::size_t i = 0; i <= MaxMeterListLines; ++i)
        manyComments += "#\n";
    std::string manyMeters;
    for (std::size_t i = 0; i <= MaxListedMeters; ++i)
        manyMeters += "127.0.0.1:" + std::to_string(1 + i) + "\n";
    struct Case {
        std::string Text;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1\n" + longLine,
         "list.txt, line 2 is longer than 1024 characters: a line holds one meter address, and "
         "perhaps a comment."},
        {longComment, "list.txt, line 1 is longer than 1024 characters"},
        {std::string(1 << 20, '\0'), "list.txt, line 1 is longer than 1024 characters"},
        {manyComments, "list.txt, line 100001: a meter list may be at most 100000 lines long."},
        {manyMeters, "list.txt, line 10001: a meter list may name at most 10000 meters."},
    };
    for (const Case& c : cases) {
        const std::string message =
            errorOf<EMeterAddress>([&] { ParseMeterList(c.Text, "list.txt"); });
        EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << message;
    }
    // Up to the bounds, a list is taken.
    EXPECT_EQ(ParseMeterList(std::string(MaxMeterListLineLength - 1, ' ') + "1", "list.txt").size(),
              1u);
}

} // namespace
