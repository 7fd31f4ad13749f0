/*
 * Checks how a reading becomes one line of the readings file and how that line is appended, by
 * comparing the whole file with the expected bytes after each call. The fixture gives every test a
 * temporary folder, a meter with stored replies and fixed date formats, and puts the earlier
 * formats back afterwards. Most expectations are put together from the same two constants, the
 * header and the line for the fixture's reading. The failure tests make the write impossible or
 * stop it part way, then check that no partial text is left and that a later call still writes the
 * header where one is due.
 */
#include "settings/ReadingsFile.h"

#include "platform/DateTime.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/StoredReplyMeter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A reading reply with a brightness and a temperature field of six characters.
std::string readingReply(const std::string& brightness, const std::string& temperature)
{
    // Callers fill the six characters with a leading space or a minus sign: " 19.84" gives "r,
    // 19.84m,...", and "-01.25" puts its sign in that place.
    return "r," + brightness + "m,0000022921Hz,0000000020c,0000000.000s," + temperature + "C\r\n";
}

const std::string header = "Date/Time,MPSAS,NELM,SerialNo,Protocol,Model,Feature,Temp(C)\r\n";
// What ReadingLine makes of the fixture's replies. The serial number, last in the unit reply,
// comes first of the unit fields here; " 022.0" is shortened to 22; and 5.4 is in neither reply
// but worked out from the brightness.
const std::string readingLine =
    "09/03/2024 21:05:07,19.84,5.4,00003911,00000004,00000003,00000057,22\r\n";

class ReadingsFile : public testing::Test {
protected:
    // Has to stay above Name, whose initializer calls Dir.file; members are initialized in the
    // order they are declared.
    TempDir Dir;
    std::string Name = Dir.file("SQMReadings.txt");
    TStoredReplyMeter Meter;
    // Read while the fixture is constructed, which is before SetUp replaces the formats, so
    // TearDown has the earlier ones to restore.
    std::string SavedDate = shortDateFormat();
    std::string SavedTime = longTimeFormat();

    void SetUp() override
    {
        setDateTimeFormats("%d/%m/%Y", "%H:%M:%S");
        Meter.SetReading(readingReply(" 19.84", " 022.0"), encodeDateTime(2024, 3, 9, 21, 5, 7));
        Meter.SetUnitInfo("i,00000004,00000003,00000057,00003911\r\n");
    }
    void TearDown() override { setDateTimeFormats(SavedDate, SavedTime); }
};

TEST_F(ReadingsFile, HeaderText)
{
    // The constant has no line end of its own; the file's header line does.
    EXPECT_EQ(std::string(ReadingsHeader) + "\r\n", header);
}

TEST_F(ReadingsFile, LineFields)
{
    EXPECT_EQ(ReadingLine(Meter), readingLine);

    // Padding zeros go and signs stay: " 22.00" becomes 22 and "-003.5" becomes -3.5. The NELM has
    // one decimal and may be far below zero, as with -13.7 for a brightness of 0.
    const struct {
        std::string Brightness, Temperature, Numbers, Temp;
    } cases[] = {
        {" 22.00", " 022.0", "22,6.6", "22"},
        {" 00.00", "-003.5", "0,-13.7", "-3.5"},
        {"-01.25", " 000.0", "-1.25,-14.9", "0"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Numbers);
        Meter.SetReading(readingReply(testCase.Brightness, testCase.Temperature),
                         encodeDateTime(2024, 3, 9, 21, 5, 7));
        EXPECT_EQ(ReadingLine(Meter), "09/03/2024 21:05:07," + testCase.Numbers +
                                          ",00003911,00000004,00000003,00000057," + testCase.Temp +
                                          "\r\n");
    }
}

TEST_F(ReadingsFile, NewFileGetsHeaderAndLine)
{
    EXPECT_TRUE(AppendReading(Name, Meter));
    EXPECT_EQ(readWholeFile(Name), header + readingLine);
    EXPECT_TRUE(AppendReading(Name, Meter));
    EXPECT_EQ(readWholeFile(Name), header + readingLine + readingLine);
}

TEST_F(ReadingsFile, AFileWithTextGetsOnlyTheLineAnEmptyOneTheHeaderFirst)
{
    // An empty file is one that log rotation made (create) or emptied
    // (copytruncate): without the header its lines would have no names.
    const struct {
        std::string Before;
        std::string After;
    } cases[] = {
        {"", header + readingLine},
        {"earlier text without end", "earlier text without end" + readingLine},
        {header, header + readingLine},
    };
    // The second case shows that no line end is put in: the reading follows directly on whatever
    // text the file ended with.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before);
        writeWholeFile(Name, c.Before);
        EXPECT_TRUE(AppendReading(Name, Meter));
        EXPECT_EQ(readWholeFile(Name), c.After);
    }
}

TEST_F(ReadingsFile, WritersOfOneEmptyFileWriteItsHeaderOnce)
{
    // The window and a logger, or two loggers, saving to a file that was
    // just emptied.
    TReading reading;
    // The same values as the fixture's meter, so each thread's line equals readingLine and the
    // order in which the threads write makes no difference to the expected text.
    reading.Timestamp = encodeDateTime(2024, 3, 9, 21, 5, 7);
    reading.Brightness = 19.84;
    reading.Serial = "00003911";
    reading.Protocol = "00000004";
    reading.Model = "00000003";
    reading.Feature = "00000057";
    reading.Temperature = 22;
    // Whether two writers both find the file empty is a matter of timing, so one round could pass
    // by luck. The file is emptied again for each of the 20 rounds.
    for (int round = 0; round < 20; ++round) {
        writeWholeFile(Name, "");
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i)
            writers.emplace_back([&] { EXPECT_TRUE(AppendReading(Name, reading)); });
        for (std::thread& writer : writers)
            writer.join();
        ASSERT_EQ(readWholeFile(Name),
                  header + readingLine + readingLine + readingLine + readingLine)
            << "round " << round;
    }
}

TEST_F(ReadingsFile, NameIsUsedUnchanged)
{
    const fs::path saved = fs::current_path();
    fs::current_path(Dir.path());
    const bool appended = AppendReading(" relative name.txt ", Meter);
    // Goes back before the checks, so that the file is looked up by its full path and the
    // temporary folder is no longer the current one when it is removed.
    fs::current_path(saved);

    EXPECT_TRUE(appended);
    EXPECT_EQ(readWholeFile(Dir.path() / " relative name.txt "), header + readingLine);
}

TEST_F(ReadingsFile, UnusableNamesFail)
{
    fs::create_directory(Dir.file("folder"));
    // Nothing reads from this FIFO. An ordinary blocking open for writing would wait for a reader
    // and hang the test instead of returning false.
    ASSERT_EQ(mkfifo(Dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& name : {std::string(), Dir.file("missing/SQMReadings.txt"),
                                    Dir.file("folder"), Dir.file("folder/"), Dir.file("fifo")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(AppendReading(name, Meter));
    }
    // A failed call must not have made the missing folder on the way, nor put a file into the
    // existing one.
    EXPECT_FALSE(fs::exists(Dir.file("missing")));
    EXPECT_TRUE(fs::is_empty(Dir.file("folder")));
}

TEST_F(ReadingsFile, FullDeviceFails)
{
    // On Linux this device can be opened, but every write to it fails for lack of space, so the
    // error arrives only after a successful open. Systems without it skip the test.
    const int probe = open("/dev/full", O_WRONLY | O_APPEND);
    if (probe < 0)
        GTEST_SKIP() << "/dev/full cannot be opened here";
    close(probe);
    EXPECT_FALSE(AppendReading("/dev/full", Meter));
}

TEST_F(ReadingsFile, DiskFullPartWayLeavesNoBrokenLine)
{
    // The existing file keeps what it had, without half a line at its end.
    const std::string before = header + readingLine;
    writeWholeFile(Name, before);
    {
        // The line is 70 bytes long and only 10 more fit, so the write stops inside it. The limit
        // lives in its own block and is gone before the file is read and used again.
        const TFileSizeLimit limit(before.size() + 10);
        EXPECT_FALSE(AppendReading(Name, Meter));
    }
    EXPECT_EQ(readWholeFile(Name), before);

    // A file the call created and could not fill goes again, so the next
    // reading writes the header.
    const std::string fresh = Dir.file("fresh.txt");
    {
        // 20 bytes end inside the 62-byte header, so not even the first line gets finished.
        const TFileSizeLimit limit(20);
        EXPECT_FALSE(AppendReading(fresh, Meter));
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(AppendReading(fresh, Meter));
    EXPECT_EQ(readWholeFile(fresh), header + readingLine);

    // An empty file stays empty, so the next reading writes the header too.
    writeWholeFile(Name, "");
    {
        // The same limit on a file that was there before the call: it has to be emptied again, not
        // removed.
        const TFileSizeLimit limit(20);
        EXPECT_FALSE(AppendReading(Name, Meter));
    }
    EXPECT_EQ(readWholeFile(Name), "");
    EXPECT_TRUE(AppendReading(Name, Meter));
    EXPECT_EQ(readWholeFile(Name), header + readingLine);
}

// A symbolic link to a file that is not there yet: the file it points at is
// made with the header; one that could not be filled goes again, and the
// link stays.
TEST_F(ReadingsFile, LinkToAMissingFileKeepsTheLink)
{
    fs::create_directory(Dir.file("data"));
    const std::string target = Dir.file("data/target.txt");
    // A relative link is resolved from the folder the link is in, so "data/target.txt" means the
    // file under Dir whatever the current folder is. The last case goes through a second link,
    // "hop", before it reaches the target.
    const struct {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links; // link, what it points at
    } cases[] = {
        {"relative", {{Name, "data/target.txt"}}},
        {"absolute", {{Name, target}}},
        {"two links", {{Name, "hop"}, {Dir.file("hop"), "data/target.txt"}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        // create_symlink takes what is pointed at first and the link second, the reverse of the
        // order in the pairs.
        for (const auto& [link, pointsAt] : testCase.Links)
            fs::create_symlink(pointsAt, link);
        {
            const TFileSizeLimit limit(20);
            EXPECT_FALSE(AppendReading(Name, Meter));
        }
        for (const auto& link : testCase.Links)
            EXPECT_TRUE(fs::is_symlink(link.first)) << link.first;
        EXPECT_FALSE(fs::exists(target));

        EXPECT_TRUE(AppendReading(Name, Meter));
        EXPECT_TRUE(fs::is_symlink(Name));
        EXPECT_EQ(readWholeFile(target), header + readingLine);
        // Removing a link leaves its target, so both have to go; the next case makes Name again,
        // and create_symlink fails on a name that exists.
        for (const auto& link : testCase.Links)
            fs::remove(link.first);
        fs::remove(target);
    }
}

TEST_F(ReadingsFile, ReadingThatDoesNotConvertWritesNothing)
{
    // Six characters like a proper field, but no number. This is reported by an exception, unlike
    // the file errors, which return false, and the file must not have been left behind.
    Meter.SetReading(readingReply(" bad!!", " 022.0"), encodeDateTime(2024, 3, 9));
    EXPECT_THROW(AppendReading(Name, Meter), EConvertError);
    EXPECT_FALSE(fs::exists(Name));
}

} // namespace
