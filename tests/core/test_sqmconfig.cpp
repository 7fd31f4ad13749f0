/*
 * Checks the two directions between a TSQMConfig and its comma-separated line: the constructor
 * parses a line and AsString writes one. Tables of cases go through each direction alone and then
 * through both, and are compared with records built by record(). Reading is lenient, so a number
 * that does not convert leaves that field's default and the later items are still read. Writing is
 * not fully reversible, as an empty address or port becomes the text (null) and stays that text
 * when read.
 */
#include "settings/Sqmconfig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Found by GoogleTest through the record's namespace, to show failing records.
void PrintTo(const TSQMConfig& config, std::ostream* out)
{
    *out << "{Name '" << config.Name << "', Model '" << config.Model << "', IpAddress '"
         << config.IpAddress << "', TcpPort " << config.TcpPort << ", TimeoutMs "
         << config.TimeoutMs << ", ComPort '" << config.ComPort << "', BaudRate " << config.BaudRate
         << "}";
}

namespace {

using namespace std::string_literals;

// Line is a std::string rather than a C string because one case holds a NUL byte, which would
// otherwise end the text early.
struct TLineCase {
    const char* What;
    std::string Line;
    // Numbers are read as signed 32-bit values and kept in unsigned fields: -1 becomes 4294967295
    // and -2147483648 becomes 2147483648. The text 2147483648 is out of the signed range, so a
    // port written that way stays at its default 10001.
    TSQMConfig Expected;
};

// The record with its defaults, changed by the given members.
TSQMConfig record(std::string Name, std::string Model, std::string IpAddress = {},
                  std::uint32_t TcpPort = 10001, std::uint32_t TimeoutMs = 8000,
                  std::string ComPort = {}, std::uint32_t BaudRate = 115200)
{
    TSQMConfig config;
    config.Name = std::move(Name);
    config.Model = std::move(Model);
    config.IpAddress = std::move(IpAddress);
    config.TcpPort = TcpPort;
    config.TimeoutMs = TimeoutMs;
    config.ComPort = std::move(ComPort);
    config.BaudRate = BaudRate;
    return config;
}

TEST(SqmConfig, DefaultRecord)
{
    const TSQMConfig config;
    // The helper repeats the defaults in its own arguments, so this comparison fails if the two
    // drift apart.
    EXPECT_EQ(config, record("", ""));
    EXPECT_EQ(config.TcpPort, 10001u);
    EXPECT_EQ(config.TimeoutMs, 8000u);
    EXPECT_EQ(config.BaudRate, 115200u);
    // With quotes, an empty name or model is written as ""; without them it becomes (null), as the
    // address and port do in both forms.
    EXPECT_EQ(config.AsString(true), R"~("", "", (null), 10001, 8000, (null), 115200)~");
    EXPECT_EQ(config.AsString(false), "(null), (null), (null), 10001, 8000, (null), 115200");
}

TEST(SqmConfig, ReadingLines)
{
    const std::vector<TLineCase> cases = {
        {"empty line", "", TSQMConfig()},
        {"only blanks and control characters", " \t\x01\x1f ", TSQMConfig()},
        {"as the window writes it", R"~("SQM0", "LU (USB)", (null), 10001, 8000, COM3, 115200)~",
         record("SQM0", "LU (USB)", "(null)", 10001, 8000, "COM3", 115200)},
        {"three items", R"("A", "B", host.example)", record("A", "B", "host.example")},
        {"bad port, later items still read", R"("A", "B", h, abc, 5000, COM2, 9600)",
         record("A", "B", "h", 10001, 5000, "COM2", 9600)},
        {"-1 keeps its 32-bit pattern", R"("A", "B", h, -1, -1, c, -1)",
         record("A", "B", "h", 4294967295u, 4294967295u, "c", 4294967295u)},
        {"lowest 32-bit number", "a, b, c, -2147483648", record("a", "b", "c", 2147483648u)},
        {"beyond 32 bits", "a, b, c, 2147483648, 99999999999", record("a", "b", "c")},
        // Written as unsigned numbers, but read by the signed conversion.
        {"unsigned beyond the signed range", "a, b, c, 1, 2147483648, d, 4294967295",
         record("a", "b", "c", 1, 8000, "d", 115200)},
        {"hexadecimal prefixes", "a, b, c, $FF, 0x10, d, X20",
         record("a", "b", "c", 255, 16, "d", 32)},
        {"number with a blank inside quotes", R"(a, b, c, " 7", "8 ")", record("a", "b", "c", 7)},
        {"unquoted model splits in two", "SQM0, LE (Ethernet), 1.2.3.4, 10001, 8000, COM1, 115200",
         record("SQM0", "LE", "(Ethernet)", 10001, 10001, "8000", 115200)},
        {"trailing comma gains an empty item", "a,b,c,1,2,d,", record("a", "b", "c", 1, 2, "d")},
        {"comma then blank gains nothing", "a, b, c, 1, 2, d, ", record("a", "b", "c", 1, 2, "d")},
        {"two commas make one empty item", "a,,b", record("a", "", "b")},
        {"blanks between two commas", "a, ,b", record("a", "", "b")},
        {"blanks alone separate", "a  b\tc", record("a", "b", "c")},
        {"control characters separate",
         "a\x01"
         "b\x1f"
         "c",
         record("a", "b", "c")},
        {"leading blanks", "   a, b", record("a", "b")},
        {"items after the seventh", "a, b, c, 1, 2, d, 3, extra, 4",
         record("a", "b", "c", 1, 2, "d", 3)},
        {"doubled quotes inside quotes", R"("say ""hi""", "M")", record(R"(say "hi")", "M")},
        {"quoted commas and blanks", R"("a, b", " c ")", record("a, b", "c")},
        {"empty quoted items", R"("", "", x)", record("", "", "x")},
        {"quoted address is trimmed", R"("a", "b", "  host  ", 1)", record("a", "b", "host", 1)},
        {"text right after a closing quote", R"("a"b, c)", record("a", "b", "c")},
        {"name written in quotes twice over", R"("""x""", m)", record("x", "m")},
        {"name that only begins with a quote", R"("""abc", m)", record(R"("abc)", "m")},
        {"a lone quote as name", R"("""", m)", record(R"(")", "m")},
        {"unclosed quote runs to the end", R"~("SQM0", "LU (USB), 1.2.3.4, 1)~",
         record("SQM0", "LU (USB), 1.2.3.4, 1")},
        {"unclosed quote with a doubled one", R"(a, "b""c)", record("a", R"(b"c)")},
        {"bytes from 128 up are ordinary", "\xC3\xA9t\xC3\xA9 \xFF,x",
         record("\xC3\xA9t\xC3\xA9", "\xFF", "x")},
        {"a NUL byte is an ordinary character", "a\0b, c"s, record("a\0b"s, "c")},
        {"quote inside an unquoted item", R"(a"b, c)", record(R"(a"b)", "c")},
    };
    // Quoted items are trimmed too, so " c " gives c. A name that still has a quote at both ends
    // after unquoting loses that pair, as """x""" gives x, while a quote at one end only is kept.
    for (const TLineCase& testCase : cases) {
        SCOPED_TRACE(testCase.What);
        EXPECT_EQ(TSQMConfig(testCase.Line), testCase.Expected);
    }
}

TEST(SqmConfig, WritingLines)
{
    // TcpPort is written as a signed number and the other two as unsigned, so 4294967295 appears
    // as -1 for the port but in full for TimeoutMs and BaudRate. Quotes inside a quoted name are
    // doubled: a"b becomes "a""b".
    const struct {
        TSQMConfig Config;
        bool Quoted;
        std::string Expected;
    } cases[] = {
        {record("SQM0", "LU (USB)", "", 10001, 8000, "COM3", 115200), true,
         R"~("SQM0", "LU (USB)", (null), 10001, 8000, COM3, 115200)~"},
        {record("SQM0", "LE (Ethernet)", "127.1.2.3", 10001, 8000, "COM1"), false,
         "SQM0, LE (Ethernet), 127.1.2.3, 10001, 8000, COM1, 115200"},
        {record(R"(a"b)", R"(")", "h", 4294967295u, 4294967295u, "c", 4294967295u), true,
         R"("a""b", """", h, -1, 4294967295, c, 4294967295)"},
        {record("", "", "", 2147483648u, 0, "", 0), true,
         R"~("", "", (null), -2147483648, 0, (null), 0)~"},
        {record("", "", "", 0, 0, ""), false, "(null), (null), (null), 0, 0, (null), 115200"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Expected);
        EXPECT_EQ(testCase.Config.AsString(testCase.Quoted), testCase.Expected);
    }
}

// Every kind of record that reads back equal from its quoted line.
TEST(SqmConfig, QuotedLineReadsBackEqual)
{
    // These records keep to what a line can carry. The address and ComPort are not empty, names
    // have no outer blanks and no pair of outer quotes, and TimeoutMs stays at or below
    // 2147483647, since a larger one is written unsigned and would read back as 8000. The port may
    // use all 32 bits because it is written signed.
    const std::vector<TSQMConfig> records = {
        record("SQM0", "LE (Ethernet)", "192.0.2.7", 10001, 8000, "COM1"),
        record("SQM0", "LU (USB)", "sqm.example.org", 1, 1000, "/dev/ttyUSB0", 9600),
        record("", "", "h", 0, 0, "c", 0),
        record("name, with \"commas\"", "model\twith  inner blanks", "::1", 65535, 30000, "COM12"),
        record(R"("only leading)", R"(only trailing")", "h", 4294967295u, 2147483647u, "c"),
        record("\xC3\xA9t\xC3\xA9", "\xFF\x80", "h", 2147483648u, 2147483647u, "c", 0),
        record("a\x01inner control", "b", "h", 10001, 8000, "c"),
    };
    for (const TSQMConfig& original : records) {
        // The quoted form is needed: without quotes a model such as LU (USB) would split at its
        // blank.
        const std::string line = original.AsString(true);
        SCOPED_TRACE(line);
        EXPECT_EQ(TSQMConfig(line), original);
    }
}

TEST(SqmConfig, EmptyAddressAndPortReadBackAsNull)
{
    // Leaves the address and ComPort empty, which is why this record cannot be among those that
    // read back equal.
    const TSQMConfig original = record("SQM0", "LU (USB)");
    const TSQMConfig back(original.AsString(true));
    EXPECT_EQ(back.IpAddress, "(null)");
    EXPECT_EQ(back.ComPort, "(null)");
    EXPECT_EQ(back.Name, "SQM0");
    EXPECT_EQ(back.Model, "LU (USB)");
}

TEST(SqmConfig, CopiesAreIndependent)
{
    TSQMConfig original = record("a", "b", "c", 1, 2, "d", 3);
    TSQMConfig copy = original;
    copy.Name = "changed";
    EXPECT_EQ(original.Name, "a");
    // Assigning over a changed copy must replace the changed name too.
    copy = original;
    EXPECT_EQ(copy, original);
}

} // namespace
