// The readings file read from its end: the newest readings of a file that may
// hold years, without reading the rest.
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "settings/ReadingsFile.h"
#include "tests/support/DateFormats.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A data line of 21:mm on one evening; the brightness in hundredths, so that
// the text never goes through the locale.
std::string dataLine(int minute, int hundredths)
{
    // Pads to two digits, which the brightness needs as much as the minute: 2005 hundredths must
    // come out as 20.05, not 20.5.
    const auto twoDigits = [](int value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    return "2026-12-17 21:" + twoDigits(minute) + ":00," + std::to_string(hundredths / 100) + "." +
           twoDigits(hundredths % 100) + ",5.4,00003911,00000004,00000003,00000057,-1.5";
}

// Gives the brightnesses in file order. Only the brightness is kept, so lines within one file need
// different values for a wrong order to show.
std::vector<double> forwards(const std::string& name)
{
    std::vector<double> read;
    ReadReadingsFile(name, [&](const TStoredReading& r) { read.push_back(r.Brightness); });
    return read;
}

} // namespace

TEST(ReadingsFileReadBackwards, TheSameLinesLastFirstWhateverTheBlocks)
{
    // These formats match the dates and times that dataLine writes.
    const TFormats use("%Y-%m-%d", "%H:%M:%S");
    const std::string header = std::string(ReadingsHeader) + "\r\n";
    std::string longLine = dataLine(59, 2175);
    // The extra field goes in after the temperature, pushing the later fields out of place, so the
    // line counts as unreadable. It grows from 70 characters to 382, which spans several 64-byte
    // blocks.
    longLine.insert(longLine.find(",00003911"), ",extra field" + std::string(300, 'x'));
    const struct {
        const char* Name;
        std::string Text;
        // Lines that give no reading. In "empty and broken lines" these are the header, three
        // empty lines and the one cut short after its brightness: 5, of which 1 is unreadable. A
        // line end closing the last line does not start another, empty one.
        std::size_t Skipped;
        // Of those, the lines that are neither the header nor empty.
        std::size_t Unreadable;
    } files[] = {
        {"CR LF", header + dataLine(1, 2010) + "\r\n" + dataLine(2, 2020) + "\r\n", 1, 0},
        {"LF", dataLine(1, 2010) + "\n" + dataLine(2, 2020) + "\n" + dataLine(3, 2030) + "\n", 0,
         0},
        {"no last line end", header + dataLine(1, 2010) + "\r\n" + dataLine(2, 2020), 1, 0},
        {"empty and broken lines",
         header + "\r\n" + dataLine(1, 2010) + "\r\n2026-12-17 21:02:00,19.84\r\n\n" +
             dataLine(3, 2030) + "\r\n\r\n",
         5, 1},
        {"a line longer than a block",
         header + dataLine(1, 2010) + "\r\n" + longLine + "\r\n" + dataLine(4, 2040) + "\r\n", 2,
         1},
        {"header alone", header, 1, 0},
        {"empty", "", 0, 0},
        {"one line end", "\n", 1, 0},
        {"a header in the middle", dataLine(1, 2010) + "\r\n" + header + dataLine(2, 2020), 1, 0},
    };
    TempDir dir;
    for (const auto& file : files) {
        const std::string name = dir.file("SQMReadings.txt");
        writeWholeFile(name, file.Text);
        // The forward reader sets what is expected, so the test holds the two readers to the same
        // readings; the skipped counts come from the table.
        std::vector<double> expected = forwards(name);
        std::reverse(expected.begin(), expected.end());
        // One byte parts every CR from its LF, 7 and 64 cut inside the 70-character data lines,
        // and 65536 takes any of these files whole.
        for (const std::size_t block :
             {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1) << 16}) {
            SCOPED_TRACE(std::string(file.Name) + ", block " + std::to_string(block));
            std::vector<double> read;
            const TReadingsFileSummary summary = ReadReadingsFileBackwards(
                name,
                [&](const TStoredReading& r) {
                    read.push_back(r.Brightness);
                    return true;
                },
                block);
            EXPECT_EQ(read, expected);
            EXPECT_EQ(summary.Readings, expected.size());
            EXPECT_EQ(summary.Skipped, file.Skipped);
            EXPECT_EQ(summary.Unreadable, file.Unreadable);
        }
    }
}

TEST(ReadingsFileReadBackwards, StopsWhereTheCallerHasEnough)
{
    const TFormats use("%Y-%m-%d", "%H:%M:%S");
    TempDir dir;
    const std::string name = dir.file("SQMReadings.txt");
    // Broken lines in the older part: they are never reached, so never
    // counted.
    std::string text = std::string(ReadingsHeader) + "\r\n";
    for (int i = 0; i < 2000; ++i)
        text += "not a reading\r\n";
    for (int minute = 0; minute < 60; ++minute)
        text += dataLine(minute, 2000 + minute) + "\r\n";
    writeWholeFile(name, text);

    const TDateTime from = encodeDateTime(2026, 12, 17, 21, 45);
    std::vector<TDateTime> times;
    const TReadingsFileSummary summary =
        ReadReadingsFileBackwards(name, [&](const TStoredReading& r) {
            // Returning false ends the reading. 21:45 itself is not before the limit, so it is
            // still kept.
            if (r.Timestamp < from)
                return false;
            times.push_back(r.Timestamp);
            return true;
        });
    // Stops the test here if the count is wrong, since front() and back() need a vector that is
    // not empty.
    ASSERT_EQ(times.size(), 15u);
    EXPECT_NEAR(times.front(), encodeDateTime(2026, 12, 17, 21, 59), 1e-9);
    EXPECT_NEAR(times.back(), from, 1e-9);
    // One more than was kept: the 21:44 reading was handed over before the callback could refuse
    // it, and it counts too.
    EXPECT_EQ(summary.Readings, 16u);
    EXPECT_EQ(summary.Skipped, 0u);
}

TEST(ReadingsFileReadBackwards, AFileThatCannotBeReadThrows)
{
    TempDir dir;
    // One name that does not exist, and one that exists but is a directory.
    for (const std::string& name : {dir.file("missing.txt"), dir.path().string()}) {
        try {
            ReadReadingsFileBackwards(name, [](const TStoredReading&) { return true; });
            ADD_FAILURE() << name;
        } catch (const Exception& error) {
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix and leaves the reason after it open.
            EXPECT_EQ(error.Message().rfind("Could not read readings from " + name + ": ", 0), 0u)
                << error.Message();
        }
    }
}
