// The readings file read back: date-time texts in the formats in force, data
// lines into their fields, whole files in large blocks.
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "settings/ReadingsFile.h"
#include "tests/support/DateFormats.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each value is written by dateTimeToText and read by textToDateTime under the same formats, so
// the two must agree on every format listed, including the short text for midnight.
TEST(DateTimeTextRead, ReadsBackWhatIsWrittenInEachFormat)
{
    const TDateTime values[] = {
        encodeDateTime(2024, 3, 9, 21, 5, 7),
        encodeDateTime(2024, 2, 29, 0, 0, 1),
        encodeDateTime(1999, 12, 31, 23, 59, 59),
        encodeDateTime(2026, 12, 17, 1, 2, 3),
        // Midnight writes the date alone.
        encodeDateTime(2026, 1, 1),
    };
    // Some pairs have their own difficulty: %y leaves two digits, so 99 must become 1999 and 26
    // become 2026, and %e pads with a space, so 9 March starts with " 9". %F, %D, %T and %R stand
    // for whole groups of conversions.
    const struct {
        const char* Date;
        const char* Time;
    } formats[] = {
        {"%Y-%m-%d", "%H:%M:%S"},
        {"%d/%m/%Y", "%H:%M:%S"},
        {"%d.%m.%Y", "%T"},
        {"%m/%d/%y", "%H:%M:%S"},
        {"%e.%m.%Y", "%H.%M.%S"},
        {"%F", "%R:%S"},
        {"%D", "%T"},
        // Conversions the numeric reader does not know go to the C library,
        // with names in the language of the locale.
        {"%a %d.%m.%Y", "%H:%M:%S"},
        {"%d %b %Y", "%H:%M:%S"},
    };
    for (const auto& format : formats) {
        const TFormats use(format.Date, format.Time);
        for (const TDateTime value : values) {
            const std::string text = dateTimeToText(value);
            TDateTime read = 0;
            EXPECT_TRUE(textToDateTime(text, read)) << format.Date << " " << text;
            // TDateTime counts days, so the tolerance is half a second. That absorbs rounding but
            // not a second read wrongly.
            EXPECT_NEAR(read, value, 0.5 / 86400) << format.Date << " " << text;
        }
    }
}

TEST(DateTimeTextRead, RefusesWhatIsNoDateTime)
{
    const TFormats use("%Y-%m-%d", "%H:%M:%S");
    // Out-of-range parts are refused, not carried over: 24:00:00 is not the next midnight, and 29
    // February 2023 is not 1 March. Text left over after the time is refused too, even a single
    // space after a date alone.
    for (const char* text : {"", "2024-03-09 ", "2024-03-09T21:05:07", "2024-13-09 21:05:07",
                             "2023-02-29 21:05:07", "2024-03-09 24:00:00", "2024-03-09 21:60:00",
                             "2024-03-09 21:05:07x", "21:05:07", "2024-3-9 21:5", "abcd-ef-gh"}) {
        TDateTime read = 0;
        EXPECT_FALSE(textToDateTime(text, read)) << text;
    }
    // The counterpart to the 2023 date above: 2024 is a leap year, so the same day is accepted.
    TDateTime read = 0;
    EXPECT_TRUE(textToDateTime("2024-02-29 21:05:07", read));
}

TEST(ReadingsFileRead, DataLinesIntoTheirFields)
{
    const TFormats use("%d/%m/%Y", "%H:%M:%S");
    TStoredReading reading;
    ASSERT_TRUE(ParseReadingLine(
        "09/03/2024 21:05:07,19.84,5.4,00003911,00000004,00000003,00000057,22\r\n", reading));
    EXPECT_DOUBLE_EQ(reading.Timestamp, encodeDateTime(2024, 3, 9, 21, 5, 7));
    EXPECT_EQ(reading.Brightness, 19.84);
    EXPECT_EQ(reading.Nelm, 5.4);
    EXPECT_EQ(reading.Serial, "00003911");
    EXPECT_EQ(reading.Protocol, "00000004");
    EXPECT_EQ(reading.Model, "00000003");
    EXPECT_EQ(reading.Feature, "00000057");
    EXPECT_EQ(reading.Temperature, 22);

    // Without a line end, with LF alone; negative numbers; empty unit texts.
    ASSERT_TRUE(ParseReadingLine("09/03/2024 00:00:01,0,-13.7,,,,,-3.5", reading));
    // Serial is checked as well, because the same TStoredReading is used again: the empty field
    // must replace the 00003911 left by the line before.
    EXPECT_EQ(reading.Nelm, -13.7);
    EXPECT_EQ(reading.Temperature, -3.5);
    EXPECT_EQ(reading.Serial, "");
    // A date alone means midnight, the form the writer uses for that time. The unit fields are
    // taken as any text, while numbers may have an exponent.
    ASSERT_TRUE(ParseReadingLine("09/03/2024,21.5,6.4,a,b,c,d,1E-5\n", reading));
    EXPECT_DOUBLE_EQ(reading.Timestamp, encodeDateTime(2024, 3, 9));
    EXPECT_EQ(reading.Temperature, 0.00001);

    // There must be exactly eight fields, so seven and nine are both refused. Numbers must fill
    // their field: 5.4.1, 22C, inf, +19.84 and an empty brightness all fail, although empty unit
    // texts are allowed. The header is refused like any other line that does not parse.
    for (const char* line : {
             "Date/Time,MPSAS,NELM,SerialNo,Protocol,Model,Feature,Temp(C)\r\n",
             "",
             "09/03/2024 21:05:07,19.84,5.4,00003911,00000004,00000003,00000057\r\n",
             "09/03/2024 21:05:07,19.84,5.4,00003911,00000004,00000003,00000057,22,1\r\n",
             "09/03/2024 21:05:07,19.84,5.4.1,00003911,00000004,00000003,00000057,22\r\n",
             "09/03/2024 21:05:07,,5.4,00003911,00000004,00000003,00000057,22\r\n",
             "09/03/2024 21:05:07,19.84,5.4,00003911,00000004,00000003,00000057,22C\r\n",
             "09/03/2024 21:05:07,inf,5.4,00003911,00000004,00000003,00000057,22\r\n",
             "09/03/2024 21:05:07,+19.84,5.4,00003911,00000004,00000003,00000057,22\r\n",
             "09/03/2024 21:05,19.84,5.4,00003911,00000004,00000003,00000057,22\r\n",
         }) {
        EXPECT_FALSE(ParseReadingLine(line, reading)) << "[" << line << "]";
    }
}

// A logger under the C locale writes ISO dates; a window under a locale of its
// own reads them too, beside its own.
TEST(ReadingsFileRead, TheIsoFormBesideTheUsersOwn)
{
    // With dots in the user's own format no ISO date can match it, so the ISO cases succeed only
    // through the separate ISO form.
    const TFormats use("%d.%m.%Y", "%H:%M:%S");
    const std::string rest = ",19.84,5.4,00003911,00000004,00000003,00000057,22\r\n";
    // The ISO form is strict: a four-digit year, dashes, one space, and seconds whenever there is
    // a time. 0 can mark a refusal because none of the accepted dates has that value.
    const struct {
        const char* DateTime;
        TDateTime Expected; // 0: refused
    } cases[] = {
        {"17.12.2026 14:19:05", encodeDateTime(2026, 12, 17, 14, 19, 5)},
        {"2026-12-17 14:19:03", encodeDateTime(2026, 12, 17, 14, 19, 3)},
        {"2026-12-17", encodeDateTime(2026, 12, 17)},
        {"2024-02-29 23:59:59", encodeDateTime(2024, 2, 29, 23, 59, 59)},
        {"2026-12-17T14:19:03", 0},
        {"2026-12-17 14:19", 0},
        {"2026-12-17 24:00:00", 0},
        {"2026-12-17 14:60:00", 0},
        {"2023-02-29 00:00:01", 0},
        {"2026-13-01 00:00:01", 0},
        {"26-12-17 14:19:03", 0},
        {" 2026-12-17 14:19:03", 0},
        {"2026-12-17  14:19:03", 0},
        {"2026/12/17 14:19:03", 0},
    };
    for (const auto& c : cases) {
        TStoredReading reading;
        const bool read = ParseReadingLine(c.DateTime + rest, reading);
        EXPECT_EQ(read, c.Expected != 0) << c.DateTime;
        // A refused line has no timestamp to compare, and a wrongly accepted one has already
        // failed above.
        if (read && c.Expected != 0) {
            EXPECT_DOUBLE_EQ(reading.Timestamp, c.Expected) << c.DateTime;
        }
    }
}

TEST(ReadingsFileRead, WhatTheWriterWritesReadsBack)
{
    const TFormats use("%Y-%m-%d", "%H:%M:%S");
    TReading written;
    written.Timestamp = encodeDateTime(2026, 12, 17, 22, 5, 7);
    written.Brightness = 18.73;
    written.Temperature = -0.5;
    written.Serial = "00003911";
    written.Protocol = "00000004";
    written.Model = "00000003";
    written.Feature = "00000057";
    const std::string line = ReadingLine(written);
    TStoredReading read;
    ASSERT_TRUE(ParseReadingLine(line, read)) << line;
    EXPECT_DOUBLE_EQ(read.Timestamp, written.Timestamp);
    EXPECT_EQ(read.Brightness, written.Brightness);
    // Nelm was never set in the written reading; the writer works it out from the brightness, and
    // 18.73 gives 4.6 at the one decimal the file keeps.
    EXPECT_NEAR(read.Nelm, 4.6, 1e-9);
    EXPECT_EQ(read.Temperature, written.Temperature);
    EXPECT_EQ(read.Serial, written.Serial);
    EXPECT_EQ(read.Feature, written.Feature);
}

TEST(ReadingsFileRead, AWholeFileAcrossItsBlocks)
{
    const TFormats use("%Y-%m-%d", "%H:%M:%S");
    TempDir dir;
    const std::string name = dir.file("SQMReadings.txt");
    // More than the reader's 1 MiB blocks, so that lines straddle them; a
    // broken line in the middle and a last line without its line end.
    std::string text = std::string(ReadingsHeader) + "\r\n";
    // Lines of about 68 bytes make roughly 2.7 million bytes, enough to pass two block boundaries;
    // the size check below guards this if the line is ever shortened.
    const int lines = 40000;
    for (int i = 0; i < lines; ++i) {
        // Hour, brightness and serial run in cycles of 24, 7 and 10. The brightness goes from
        // 15.25 to 21.25, and a fraction of .25 is exact in binary, so the values can be compared
        // without a tolerance.
        text += "2026-12-17 " + std::string(i % 24 < 10 ? "0" : "") + std::to_string(i % 24) +
                ":00:00," + std::to_string(15 + i % 7) + ".25,5.4,0000" + std::to_string(i % 10) +
                ",00000004,00000003,00000057,-1.5";
        // Even lines end in CRLF and odd ones in LF, so both kinds of line end are mixed in one
        // file.
        text += i == lines - 1 ? "" : (i % 2 == 0 ? "\r\n" : "\n");
        if (i == lines / 2)
            text += "2026-12-17 12:00:00,19.84,5.4,0000\r\n";
    }
    ASSERT_GT(text.size(), 2u << 20);
    writeWholeFile(name, text);

    std::vector<double> brightness;
    std::size_t serialNines = 0;
    const TReadingsFileSummary summary = ReadReadingsFile(name, [&](const TStoredReading& reading) {
        brightness.push_back(reading.Brightness);
        serialNines += reading.Serial == "00009" ? 1 : 0;
    });
    EXPECT_EQ(summary.Readings, static_cast<std::size_t>(lines));
    // The header and the broken line are both skipped, but only the broken one counts as
    // unreadable.
    EXPECT_EQ(summary.Skipped, 2u);
    EXPECT_EQ(summary.Unreadable, 1u);
    ASSERT_EQ(brightness.size(), static_cast<std::size_t>(lines));
    // Checks the order too: a line lost or read twice at a block boundary would shift the cycle of
    // seven from there on.
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(brightness[static_cast<std::size_t>(i)], 15 + i % 7 + 0.25) << i;
    // One line in ten has the serial 00009, so 4000 are expected; a serial cut at a block boundary
    // would be missing from the count.
    EXPECT_EQ(serialNines, static_cast<std::size_t>(lines / 10));
}

TEST(ReadingsFileRead, AFileThatCannotBeReadThrows)
{
    TempDir dir;
    // The two fail at different points: the missing file cannot be opened, while a folder can
    // usually be opened for reading on POSIX systems and fails only when it is read.
    for (const std::string& name : {dir.file("missing.txt"), dir.path().string()}) {
        try {
            ReadReadingsFile(name, [](const TStoredReading&) {});
            ADD_FAILURE() << name;
        } catch (const Exception& error) {
            // rfind with position 0 tests whether the message starts with this text. The reason
            // after the colon is left out of the comparison.
            EXPECT_EQ(error.Message().rfind("Could not read readings from " + name + ": ", 0), 0u)
                << error.Message();
        }
    }
    writeWholeFile(dir.file("empty.txt"), "");
    const TReadingsFileSummary summary =
        ReadReadingsFile(dir.file("empty.txt"), [](const TStoredReading&) {});
    // An empty file is no error: it has no readings, and no header to count as skipped.
    EXPECT_EQ(summary.Readings + summary.Skipped, 0u);
}

} // namespace
