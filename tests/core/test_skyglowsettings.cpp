// The window's choice of saving to skyglow files, in a section of its own.
#include "settings/SkyglowSettings.h"

#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Settings as another section's owner leaves them, with CRLF line ends and no [Skyglow] section;
// saving must keep these bytes as an unchanged prefix of the file.
const std::string skyglowWindowFile =
    "[SQM]\r\n"
    "Config-1=\"SQM0\", \"LE (Ethernet)\", 198.51.100.5, 10001, 8000, COM1, "
    "115200\r\n"
    "Timer=15\r\n"
    "Store=1\r\n"
    "File=/home/u/Documents/SQMReadings.txt\r\n"
    "[Site]\r\n"
    "Location=Madrid\r\n";

} // namespace

TEST(SkyglowSettings, DefaultsWhenNothingIsWritten)
{
    TempDir dir;
    // The empty content has to come first: nothing is written for it, so the load meets a missing
    // file, while a later place would find the previous round's file. The last content shows that
    // "yes" does not switch saving on and that a folder of blanks alone gives the default folder.
    for (const std::string& content :
         {std::string(), skyglowWindowFile, std::string("[Skyglow]\nSave=yes\nFolder=  \n")}) {
        SCOPED_TRACE(content);
        if (!content.empty())
            writeWholeFile(dir.file("lumivar.ini"), content);
        const TSkyglowSettings settings =
            LoadSkyglowSettings(dir.file("lumivar.ini"), "/d/Skyglow");
        EXPECT_FALSE(settings.Save);
        EXPECT_EQ(settings.Folder, "/d/Skyglow");
    }
}

TEST(SkyglowSettings, WrittenAfterTheOtherSectionsAndReadBack)
{
    TempDir dir;
    const std::string file = dir.file("lumivar.ini");
    // Leading and trailing blanks, a tab and surrounding quotes are what reading an INI value may
    // strip, so each must come back exactly as given.
    const std::vector<std::string> folders{"/home/u/Sky glow", " /leading blank",
                                           "trailing\t",       "\"quoted\"",
                                           "'single'",         "/tmp/\xc3\xa9t\xc3\xa9"};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        writeWholeFile(file, skyglowWindowFile);
        SaveSkyglowSettings(file, {true, folder});
        const std::string after = readWholeFile(file);
        EXPECT_EQ(after.substr(0, skyglowWindowFile.size()), skyglowWindowFile);
        // The search starts behind the old content, so only appended text can match.
        EXPECT_NE(after.find("[Skyglow]\r\nSave=1\r\nFolder=", skyglowWindowFile.size()),
                  std::string::npos);
        const TSkyglowSettings settings = LoadSkyglowSettings(file, "/d");
        EXPECT_TRUE(settings.Save);
        EXPECT_EQ(settings.Folder, folder);
    }
    // By now the file has a [Skyglow] section, so this save replaces values instead of adding the
    // section.
    SaveSkyglowSettings(file, {false, "/x"});
    EXPECT_FALSE(LoadSkyglowSettings(file, "/d").Save);
    EXPECT_EQ(readWholeFile(file).substr(0, skyglowWindowFile.size()), skyglowWindowFile);
}

TEST(SkyglowSettings, AFolderThatCannotBeWrittenIsRefusedWhole)
{
    TempDir dir;
    const std::string file = dir.file("lumivar.ini");
    writeWholeFile(file, skyglowWindowFile);
    // A line feed would split the value over two lines. The error must come before anything
    // reaches the file, which stays the same byte for byte.
    EXPECT_THROW(SaveSkyglowSettings(file, {true, "/a\nb"}), EIniFileException);
    EXPECT_EQ(readWholeFile(file), skyglowWindowFile);
}
