// The skyglow data format writer, read back by the tests' own reader of the
// format (tests/support/SkyglowReader.h), written from its definition and
// not from the writer.
#include "output/SkyglowFile.h"

#include "astro/SunMoon.h"
#include "settings/MeterConfig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SkyglowReader.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// ------------------------------------------------------------- the fixtures

const std::string infoReply = "i,00000004,00000003,00000057,00003911";
const std::string meterReply = "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C";
const std::string calibrationReply = "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";

TReading reading(TUtcTime moment, double brightness = 18.73, double temperature = -2.7)
{
    TReading r;
    r.Stage = TReadingStage::Complete;
    r.TimeUtc = moment;
    r.Protocol = "00000004";
    r.Model = "00000003";
    r.Feature = "00000057";
    r.Serial = "00003911";
    r.Brightness = brightness;
    r.Temperature = temperature;
    r.FrequencyHz = 4;
    r.Counts = 130978;
    r.PeriodS = 0.284;
    r.UnitInfo = infoReply;
    r.UnitData = meterReply;
    return r;
}

TSite site(const std::string& zone, double latitude, double longitude)
{
    TSite s;
    s.Location = "Test site";
    s.Latitude = latitude;
    s.Longitude = longitude;
    s.Elevation = 650;
    s.TimeZone = zone;
    s.InstrumentId = "TEST-1";
    s.DataSupplier = "Lumivar tests";
    return s;
}

TSite madrid()
{
    return site("Europe/Madrid", 40.447, -3.726);
}

TSite withoutPosition(TSite s)
{
    s.Latitude.reset();
    s.Longitude.reset();
    return s;
}

TSite sydneySite()
{
    return site("Australia/Sydney", -33.8597, 151.2048);
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------------ the tests

TEST(SkyglowFile, HeaderHas35LinesInTheFormatsOrder)
{
    TempDir dir;
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LE", false});
    TReading first = reading(utc(2019, 1, 1, 4, 0, 23));
    first.UnitCalibration = calibrationReply;
    const std::string path = writer.Append(first);
    EXPECT_EQ(fs::path(path).filename(), "20181231_120000_TEST-1.dat");

    const SkyglowData data = readSkyglow(path);
    ASSERT_EQ(data.Header.size(), 35u);
    const char* const keysInOrder[] = {
        "Definition of the community standard for skyglow observations 1.0",
        "URL",
        "Number of header lines",
        "This data is released under the following license",
        "Device type",
        "Instrument ID",
        "Data supplier",
        "Location name",
        "Position (lat, lon, elev(m))",
        "Local timezone",
        "Time Synchronization",
        "Moving / Stationary position",
        "Moving / Fixed look direction",
        "Number of channels",
        "Filters per channel",
        "Measurement direction per channel",
        "Field of view (degrees)",
        "Number of fields per line",
        "SQM serial number",
        "SQM firmware version",
        "SQM cover offset value",
        "SQM readout test ix",
        "SQM readout test rx",
        "SQM readout test cx",
    };
    for (std::size_t i = 0; i < std::size(keysInOrder); ++i)
        EXPECT_EQ(data.Header[i].rfind(std::string("# ") + keysInOrder[i], 0), 0u) << i;
    EXPECT_EQ(data.Comments.size(), 5u);
    EXPECT_EQ(data.Header[29], "# blank line 30");
    EXPECT_EQ(data.Header[31], "# blank line 32");

    EXPECT_EQ(data.Values.at("Number of header lines"), "35");
    EXPECT_EQ(data.Values.at("Device type"), "SQM-LE");
    EXPECT_EQ(data.Values.at("Instrument ID"), "TEST-1");
    EXPECT_EQ(data.Values.at("Data supplier"), "Lumivar tests");
    EXPECT_EQ(data.Values.at("Location name"), "Test site");
    EXPECT_EQ(data.Values.at("Position (lat, lon, elev(m))"), "40.447, -3.726, 650");
    EXPECT_EQ(data.Values.at("Local timezone"), "Europe/Madrid");
    EXPECT_EQ(data.Values.at("Moving / Stationary position"), "STATIONARY");
    EXPECT_EQ(data.Values.at("Moving / Fixed look direction"), "FIXED");
    EXPECT_EQ(data.Values.at("Number of channels"), "1");
    EXPECT_EQ(data.Values.at("Filters per channel"), "HOYA CM-500");
    EXPECT_EQ(data.Values.at("Measurement direction per channel"), "0., 0.");
    EXPECT_EQ(data.Values.at("Field of view (degrees)"), "20");
    EXPECT_EQ(data.Values.at("Number of fields per line"), "6");
    EXPECT_EQ(data.Values.at("SQM serial number"), "3911");
    EXPECT_EQ(data.Values.at("SQM firmware version"), "4-3-57");
    EXPECT_EQ(data.Values.at("SQM cover offset value"), "0");
    EXPECT_EQ(data.Values.at("SQM readout test ix"), infoReply);
    EXPECT_EQ(data.Values.at("SQM readout test rx"), meterReply);
    EXPECT_EQ(data.Values.at("SQM readout test cx"), calibrationReply);
    EXPECT_EQ(data.Columns,
              (std::vector<std::string>{"UTC Date & Time", "Local Date & Time", "Temperature",
                                        "Counts", "Frequency", "MSAS"}));
    EXPECT_EQ(data.Units,
              (std::vector<std::string>{"YYYY-MM-DDTHH:mm:ss.fff", "YYYY-MM-DDTHH:mm:ss.fff",
                                        "Celsius", "number", "Hz", "mag/arcsec^2"}));

    ASSERT_EQ(data.Rows.size(), 1u);
    EXPECT_EQ(data.Rows[0],
              (std::vector<std::string>{"2019-01-01T04:00:23.000", "2019-01-01T05:00:23.000",
                                        "-2.7", "130978", "4", "18.73"}));
}

TEST(SkyglowFile, MoonColumnsAddThreeFieldsAndSayWhatTheyAre)
{
    TempDir dir;
    TSkyglowFile writer(sydneySite(), {dir.path().string(), "SQM-LU", true});
    const TUtcTime moment = utc(2026, 4, 3, 12, 0, 0, 125);
    const SkyglowData data = readSkyglow(writer.Append(reading(moment)));
    EXPECT_EQ(data.Header.size(), 35u);
    EXPECT_EQ(data.Values.at("Number of fields per line"), "9");
    EXPECT_EQ(data.Values.at("Device type"), "SQM-LU");
    ASSERT_EQ(data.Columns.size(), 9u);
    EXPECT_EQ(data.Columns[6], "MoonPhaseDeg");
    EXPECT_EQ(data.Columns[7], "MoonElevDeg");
    EXPECT_EQ(data.Columns[8], "MoonIllum");
    EXPECT_EQ(data.Units[6], "Degrees");
    EXPECT_EQ(data.Units[8], "Percent");
    EXPECT_NE(data.Comments[1].find("phase angle"), std::string::npos);

    ASSERT_EQ(data.Rows.size(), 1u);
    const TSkyState sky = SkyAt(*sydneySite().Position(), moment);
    EXPECT_NEAR(numberValue(data.Rows[0][6]), sky.MoonPhaseAngle, 0.005);
    EXPECT_NEAR(numberValue(data.Rows[0][7]), sky.MoonAltitude, 0.005);
    EXPECT_NEAR(numberValue(data.Rows[0][8]), sky.MoonIllumination * 100, 0.05);
    // Full Moon was on 2026-04-02: nearly the whole disk.
    EXPECT_GT(numberValue(data.Rows[0][8]), 95);
}

// One file per night from local noon to local noon, in the site's zone, with
// the local time the zone's clock showed: here across the nights on which
// Spain starts and New South Wales ends daylight saving.
TEST(SkyglowFile, NightsSplitAtLocalNoonAcrossDaylightSaving)
{
    const struct {
        const char* What;
        TSite Site;
        TUtcTime Moment;
        const char* File;
        const char* Local;
    } cases[] = {
        {"Madrid, 11:59:59 CET", madrid(), utc(2026, 3, 28, 10, 59, 59), "20260327",
         "2026-03-28T11:59:59.000"},
        {"Madrid, noon CET", madrid(), utc(2026, 3, 28, 11), "20260328", "2026-03-28T12:00:00.000"},
        {"Madrid, before the change", madrid(), utc(2026, 3, 29, 0, 30), "20260328",
         "2026-03-29T01:30:00.000"},
        {"Madrid, after the change", madrid(), utc(2026, 3, 29, 1, 30), "20260328",
         "2026-03-29T03:30:00.000"},
        {"Madrid, 11:59 CEST", madrid(), utc(2026, 3, 29, 9, 59), "20260328",
         "2026-03-29T11:59:00.000"},
        {"Madrid, noon CEST", madrid(), utc(2026, 3, 29, 10), "20260329",
         "2026-03-29T12:00:00.000"},
        {"Sydney, evening AEDT", sydneySite(), utc(2026, 4, 4, 9), "20260404",
         "2026-04-04T20:00:00.000"},
        {"Sydney, 02:30 AEDT", sydneySite(), utc(2026, 4, 4, 15, 30), "20260404",
         "2026-04-05T02:30:00.000"},
        {"Sydney, 02:30 AEST, once more", sydneySite(), utc(2026, 4, 4, 16, 30), "20260404",
         "2026-04-05T02:30:00.000"},
        {"Sydney, 11:59 AEST", sydneySite(), utc(2026, 4, 5, 1, 59), "20260404",
         "2026-04-05T11:59:00.000"},
        {"Sydney, noon AEST", sydneySite(), utc(2026, 4, 5, 2), "20260405",
         "2026-04-05T12:00:00.000"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSkyglowFile writer(c.Site, {dir.path().string(), "SQM-LE", false});
        const std::string path = writer.Append(reading(c.Moment));
        EXPECT_EQ(fs::path(path).filename(), std::string(c.File) + "_120000_TEST-1.dat");
        const SkyglowData data = readSkyglow(path);
        const auto& row = data.Rows.back();
        EXPECT_EQ(row[0], isoDateTimeText(c.Moment));
        EXPECT_EQ(row[1], c.Local);
        // Local minus UTC is the zone's offset at that moment.
        EXPECT_EQ((timeValue(row[1]) - timeValue(row[0])) / 1000,
                  TTimeZone::Named(c.Site.TimeZone).OffsetSeconds(c.Moment));
    }
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"20260327_120000_TEST-1.dat", "20260328_120000_TEST-1.dat",
                                        "20260329_120000_TEST-1.dat", "20260404_120000_TEST-1.dat",
                                        "20260405_120000_TEST-1.dat"}));
    const SkyglowData madridNight =
        readSkyglow((dir.path() / "20260328_120000_TEST-1.dat").string());
    EXPECT_EQ(madridNight.Rows.size(), 4u);
    const SkyglowData sydneyNight =
        readSkyglow((dir.path() / "20260404_120000_TEST-1.dat").string());
    EXPECT_EQ(sydneyNight.Rows.size(), 4u);
}

TEST(SkyglowFile, HeaderOnlyWhenTheFileIsCreated)
{
    TempDir dir;
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LE", false});
    TReading first = reading(utc(2026, 6, 1, 21), 20.11, 14.2);
    const std::string path = writer.Append(first);
    TReading second = reading(utc(2026, 6, 1, 22), 21.05, 13.5);
    second.UnitData = "r, 21.05m,0000000001Hz,0000500000c,0000001.000s, 013.5C";
    second.Counts.reset();
    second.FrequencyHz.reset();
    EXPECT_EQ(writer.Append(second), path);
    writer.Append(reading(utc(2026, 6, 2, 3), 20.9, 11.0));

    const std::string bytes = readWholeFile(path);
    EXPECT_EQ(split(bytes, "# END OF HEADER").size(), 2u);
    const SkyglowData data = readSkyglow(path);
    // The night's first reading fills the header.
    EXPECT_EQ(data.Values.at("SQM readout test rx"), meterReply);
    ASSERT_EQ(data.Rows.size(), 3u);
    EXPECT_EQ(data.Rows[0][5], "20.11");
    EXPECT_EQ(data.Rows[1],
              (std::vector<std::string>{"2026-06-01T22:00:00.000", "2026-06-02T00:00:00.000",
                                        "13.5", "", "", "21.05"}));
    EXPECT_EQ(data.Rows[2][2], "11.0");
    EXPECT_EQ(data.Rows[2][5], "20.90");
}

TEST(SkyglowFile, AnEmptyFileIsANewOne)
{
    TempDir dir;
    const std::string path = dir.file("20260601_120000_TEST-1.dat");
    writeWholeFile(path, "");
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LE", false});
    EXPECT_EQ(writer.Append(reading(utc(2026, 6, 1, 21))), path);
    EXPECT_EQ(readSkyglow(path).Header.size(), 35u);
}

TEST(SkyglowFile, SiteTextsBeyondAsciiGoInAsTheirTransliteration)
{
    // The format holds only ASCII; the reader refuses any other byte.
    TempDir dir;
    TSite s = madrid();
    s.Location = "Norway/Troms\xc3\xb8 - Prestvannet";
    s.DataSupplier = "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
                     "ez, Stra\xc3\x9f"
                     "e 1";
    s.Filter = "\xe6\x9d\xb1\xe4\xba\xac";
    TSkyglowFile writer(s, {dir.path().string(), "SQM-LE", false});
    const SkyglowData data = readSkyglow(writer.Append(reading(utc(2026, 6, 1, 21))));
    EXPECT_EQ(data.Values.at("Location name"), "Norway/Tromso - Prestvannet");
    EXPECT_EQ(data.Values.at("Data supplier"), "Jose Nunez, Strasse 1");
    EXPECT_EQ(data.Values.at("Filters per channel"), "??");
}

TEST(SkyglowFile, AFileWithLinesKeepsItsLayoutAndSaysSoOnce)
{
    // A logger restarted with the Moon columns, or without them, on the
    // night's file that an earlier run began.
    const struct {
        const char* What;
        bool FileMoon;
        TSite RunSite;
        bool RunMoon;
        std::size_t Fields;
        const char* Notice;
    } cases[] = {
        {"Moon columns asked of a file without them", false, madrid(), true, 6,
         "6 fields a line, without the Moon columns."},
        {"a file with them, by a run without them", true, madrid(), false, 9,
         "9 fields a line, with the Moon columns."},
        {"a file with them, by a run without the site's position", true, withoutPosition(madrid()),
         false, 9, "9 fields a line, with the Moon columns."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        TSkyglowFile first(madrid(), {dir.path().string(), "SQM-LE", c.FileMoon});
        const std::string path = first.Append(reading(utc(2026, 6, 1, 21)));

        TSkyglowFile again(c.RunSite, {dir.path().string(), "SQM-LE", c.RunMoon});
        std::vector<std::string> notices;
        for (int minute = 5; minute <= 15; minute += 5) {
            std::string notice;
            EXPECT_EQ(again.Append(reading(utc(2026, 6, 1, 21, minute)), &notice), path);
            if (!notice.empty())
                notices.push_back(notice);
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0],
                  "The skyglow file " + path + " keeps the layout its header gives: " + c.Notice);

        const SkyglowData data = readSkyglow(path);
        ASSERT_EQ(data.Rows.size(), 4u);
        for (const auto& row : data.Rows)
            EXPECT_EQ(row.size(), c.Fields);
        // Without the site's position the Moon is not known: left empty.
        if (!c.RunSite.Position() && c.Fields == 9) {
            EXPECT_EQ(data.Rows[3][6] + data.Rows[3][7] + data.Rows[3][8], "");
        }

        // The next night's file is a new one, in the run's own layout.
        std::string notice;
        const std::string next = again.Append(reading(utc(2026, 6, 2, 21)), &notice);
        EXPECT_EQ(notice, "");
        EXPECT_EQ(readSkyglow(next).Rows.at(0).size(), c.RunMoon ? 9u : 6u);
    }
}

TEST(SkyglowFile, CalibrationOfAnEarlierReadingServesLaterNights)
{
    TempDir dir;
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LE", false});
    TReading first = reading(utc(2026, 6, 1, 21));
    first.UnitCalibration = calibrationReply + "\r\n";
    const SkyglowData night1 = readSkyglow(writer.Append(first));
    EXPECT_EQ(night1.Values.at("SQM readout test cx"), calibrationReply);
    const SkyglowData night2 = readSkyglow(writer.Append(reading(utc(2026, 6, 2, 21))));
    EXPECT_EQ(night2.Values.at("SQM readout test cx"), calibrationReply);

    // A meter that never gave it leaves the line empty.
    TempDir other;
    TSkyglowFile silent(madrid(), {other.path().string(), "SQM-LE", false});
    const std::string path = silent.Append(reading(utc(2026, 6, 1, 21)));
    EXPECT_EQ(readSkyglow(path).Header[23], "# SQM readout test cx: ");
}

TEST(SkyglowFile, SiteWithoutIdOrPosition)
{
    TempDir dir;
    TSite plain;
    plain.TimeZone = "UTC";
    TSkyglowFile writer(plain, {dir.path().string(), "SQM-LU", false});
    const std::string path = writer.Append(reading(utc(2026, 6, 1, 21)));
    EXPECT_EQ(fs::path(path).filename(), "20260601_120000_SQM-LU-3911.dat");
    const SkyglowData data = readSkyglow(path);
    EXPECT_EQ(data.Values.at("Instrument ID"), "SQM-LU-3911");
    EXPECT_EQ(data.Header[8], "# Position (lat, lon, elev(m)): ");

    EXPECT_THROW(TSkyglowFile(plain, {dir.path().string(), "SQM-LU", true}), ESite);
    TSite bad = madrid();
    bad.Latitude = 95;
    EXPECT_THROW(TSkyglowFile(bad, {dir.path().string(), "SQM-LE", false}), ESite);
}

TEST(SkyglowFile, RepliesAreCleanedForTheHeader)
{
    TempDir dir;
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LU", false});
    TReading first = reading(utc(2026, 6, 1, 21));
    // The serial meter keeps the line end; a noisy line may hold anything.
    first.UnitInfo = infoReply + "\r\n";
    first.UnitData = "r, 18.73m,\t\x01\xff" + std::string("\r\n");
    const SkyglowData data = readSkyglow(writer.Append(first));
    EXPECT_EQ(data.Values.at("SQM readout test ix"), infoReply);
    EXPECT_EQ(data.Values.at("SQM readout test rx"), "r, 18.73m,???");
}

TEST(SkyglowFile, FolderIsMadeAndFailuresNameTheFile)
{
    TempDir dir;
    const fs::path folder = dir.path() / "night" / "data";
    TSkyglowFile writer(madrid(), {folder.string(), "SQM-LE", false});
    const std::string path = writer.Append(reading(utc(2026, 6, 1, 21)));
    EXPECT_TRUE(fs::exists(path));

    TReading partial = reading(utc(2026, 6, 1, 22));
    partial.Stage = TReadingStage::Brightness;
    EXPECT_THROW(writer.Append(partial), ESkyglowFile);

    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0500);
        try {
            writer.Append(reading(utc(2026, 6, 5, 21)));
            ADD_FAILURE() << "no error";
        } catch (const ESkyglowFile& error) {
            EXPECT_NE(error.Message().find("20260605_120000_TEST-1.dat"), std::string::npos)
                << error.Message();
        }
        ::chmod(folder.c_str(), 0700);
    }
}

// A write that does not go through (a full disk) leaves the file with whole
// lines only, and the next reading, with room again, goes on after them.
TEST(SkyglowFile, AFailedWriteLeavesWholeLines)
{
    TempDir dir;
    TSkyglowFile writer(madrid(), {dir.path().string(), "SQM-LE", false});
    const std::string path = writer.Append(reading(utc(2026, 6, 1, 21)));
    const auto size = fs::file_size(path);
    {
        const TFileSizeLimit limit(size + 10);
        EXPECT_THROW(writer.Append(reading(utc(2026, 6, 1, 22))), ESkyglowFile);
    }
    EXPECT_EQ(fs::file_size(path), size);
    writer.Append(reading(utc(2026, 6, 1, 23)));
    const SkyglowData data = readSkyglow(path);
    ASSERT_EQ(data.Rows.size(), 2u);
    EXPECT_EQ(data.Rows[1][0], "2026-06-01T23:00:00.000");
}

TEST(SkyglowFile, FileNames)
{
    const auto local = [](int year, unsigned month, unsigned day, int hour, int minute) {
        return TLocalTime(duration_cast<milliseconds>(
            (sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute))
                .time_since_epoch()));
    };
    EXPECT_EQ(SkyglowFileName(local(2026, 1, 1, 0, 0), "A"), "20251231_120000_A.dat");
    EXPECT_EQ(SkyglowFileName(local(2026, 1, 1, 11, 59), "A"), "20251231_120000_A.dat");
    EXPECT_EQ(SkyglowFileName(local(2026, 1, 1, 12, 0), "A"), "20260101_120000_A.dat");
    EXPECT_EQ(SkyglowFileName(local(2024, 3, 1, 6, 0), "A"), "20240229_120000_A.dat");
    EXPECT_EQ(withoutLeadingZeros("00000057"), "57");
    EXPECT_EQ(withoutLeadingZeros("00000000"), "0");
    EXPECT_EQ(withoutLeadingZeros(" 0003911"), "3911");
    EXPECT_EQ(withoutLeadingZeros(""), "");
}

TEST(SkyglowFile, DeviceTypeOfEachMeter)
{
    TempDir dir;
    // A link such as those of /dev/serial/by-id to a USB converter's port.
    writeWholeFile(dir.path() / "ttyUSB7", "");
    fs::create_symlink(dir.path() / "ttyUSB7", dir.path() / "sqm-on-the-roof");

    const auto byAddress = [](const std::string& address) {
        return TMeterSetup{ParseMeterAddress(address), 8000, 115200, std::nullopt};
    };
    const auto bySettings = [](const std::string& model, const std::string& port) {
        return MeterSetupFromConfig(
            TSQMConfig("\"SQM0\", \"" + model + "\", (null), 10001, 8000, " + port + ", 115200"));
    };
    const struct {
        TMeterSetup Setup;
        const char* DeviceType;
    } cases[] = {
        {byAddress("192.0.2.50"), "SQM-LE"},
        {byAddress("[fe80::1]:10001"), "SQM-LE"},
        {byAddress("/dev/ttyUSB0"), "SQM-LU"},
        {byAddress("/dev/ttyACM1"), "SQM-LU"},
        {byAddress("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AH01-if00-port0"), "SQM-LU"},
        {byAddress((dir.path() / "sqm-on-the-roof").string()), "SQM-LU"},
        {byAddress("/dev/ttyS0"), "SQM-LR"},
        {byAddress("COM3"), "SQM-LR"},
        // The window's settings name the model, whatever the port.
        {bySettings("LR (RS-232)", "/dev/ttyUSB0"), "SQM-LR"},
        {bySettings("LU (USB)", "COM1"), "SQM-LU"},
        {MeterSetupFromConfig(
             TSQMConfig(R"x("SQM0", "LE (Ethernet)", 198.51.100.2, 10001, 8000, COM1, 115200)x")),
         "SQM-LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setup.Address.Text);
        EXPECT_EQ(SkyglowDeviceType(c.Setup), c.DeviceType);
    }
}

} // namespace
