// Reading the skyglow files back for the night chart: data lines as the
// format defines them, and the files that hold a stretch of time.
#include "output/SkyglowReader.h"

#include "output/SkyglowFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

TReading meterReading(TUtcTime moment, double brightness, double temperature,
                      const std::string& serial = "00003911")
{
    TReading r;
    r.Stage = TReadingStage::Complete;
    r.TimeUtc = moment;
    r.Protocol = "00000004";
    r.Model = "00000003";
    r.Feature = "00000057";
    r.Serial = serial;
    r.Brightness = brightness;
    r.Temperature = temperature;
    r.UnitInfo = "i,00000004,00000003,00000057," + serial;
    r.UnitData = "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C";
    return r;
}

std::vector<std::string> names(const std::vector<std::string>& paths)
{
    std::vector<std::string> result;
    for (const std::string& path : paths)
        result.push_back(fs::path(path).filename().string());
    return result;
}

struct LineCase {
    const char* Name;
    std::string Line;
    std::optional<TSkyglowRecord> Expected;
};

} // namespace

TEST(SkyglowFileReading, DataLines)
{
    const TSkyglowRecord usual{utc(2019, 1, 1, 4, 0, 23), -2.7, 18.73};
    const std::vector<LineCase> cases{
        {"with CR LF", "2019-01-01T04:00:23.000;2019-01-01T05:00:23.000;-2.7;130978;4;18.73\r\n",
         usual},
        {"without a line end",
         "2019-01-01T04:00:23.000;2019-01-01T05:00:23.000;-2.7;130978;4;18.73", usual},
        {"counts and frequency left empty", "2019-01-01T04:00:23.000;x;-2.7;;;18.73", usual},
        {"with the Moon columns",
         "2019-01-01T04:00:23.000;2019-01-01T05:00:23.000;-2.7;130978;4;18.73;105.32;-12.50;37.7",
         usual},
        {"milliseconds kept", "2026-03-29T00:59:59.999;;12.0;;;21.50",
         TSkyglowRecord{utc(2026, 3, 29, 0, 59, 59, 999), 12.0, 21.5}},
        {"a leap day", "2024-02-29T23:00:00.000;;0.0;;;20.00",
         TSkyglowRecord{utc(2024, 2, 29, 23), 0.0, 20.0}},
        {"a header line", "# END OF HEADER", std::nullopt},
        {"a header line that looks like data", "# 2019-01-01T04:00:23.000;;-2.7;;;18.73",
         std::nullopt},
        {"an empty line", "\r\n", std::nullopt},
        {"five fields", "2019-01-01T04:00:23.000;;-2.7;130978;4", std::nullopt},
        {"no milliseconds", "2019-01-01T04:00:23;;-2.7;;;18.73", std::nullopt},
        {"a blank for the T", "2019-01-01 04:00:23.000;;-2.7;;;18.73", std::nullopt},
        {"no such day", "2019-02-30T04:00:23.000;;-2.7;;;18.73", std::nullopt},
        {"hour 24", "2019-01-01T24:00:00.000;;-2.7;;;18.73", std::nullopt},
        {"a decimal comma", "2019-01-01T04:00:23.000;;-2,7;;;18.73", std::nullopt},
        {"no temperature", "2019-01-01T04:00:23.000;;;;;18.73", std::nullopt},
        {"brightness cut short", "2019-01-01T04:00:23.000;;-2.7;;;", std::nullopt},
        {"brightness not a number", "2019-01-01T04:00:23.000;;-2.7;;;inf", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto record = ParseSkyglowLine(c.Line);
        ASSERT_EQ(record.has_value(), c.Expected.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->TimeUtc, c.Expected->TimeUtc);
        EXPECT_DOUBLE_EQ(record->Temperature, c.Expected->Temperature);
        EXPECT_DOUBLE_EQ(record->Brightness, c.Expected->Brightness);
    }
}

TEST(SkyglowFileReading, WhatTheWriterWroteAcrossTwoNights)
{
    TempDir dir;
    TSite site;
    site.TimeZone = "Europe/Madrid";
    site.InstrumentId = "CHART-1";
    TSkyglowFile writer(site, {dir.path().string(), "SQM-LE", false});
    // Madrid is UTC+1 in winter: local noon is 11:00 UTC.
    const std::vector<TReading> readings{
        meterReading(utc(2026, 1, 10, 20, 0, 0, 250), 21.43, -1.5),
        meterReading(utc(2026, 1, 11, 3), 21.71, -3.25),
        meterReading(utc(2026, 1, 11, 10, 59, 59), 16.02, 0.5),
        meterReading(utc(2026, 1, 11, 11, 0, 1), 15.5, 2.0),
    };
    for (const TReading& r : readings)
        writer.Append(r);
    // A reading of another instrument in the same folder is not this one's.
    site.InstrumentId = "OTHER";
    TSkyglowFile(site, {dir.path().string(), "SQM-LE", false})
        .Append(meterReading(utc(2026, 1, 10, 21), 19.0, 5));

    const std::vector<std::string> files =
        SkyglowFilesBetween(dir.path().string(), TTimeZone::Named("Europe/Madrid"),
                            utc(2026, 1, 10, 11), utc(2026, 1, 12, 11), "CHART-1", "SQM-LE");
    ASSERT_EQ(names(files), (std::vector<std::string>{"20260110_120000_CHART-1.dat",
                                                      "20260111_120000_CHART-1.dat"}));
    std::vector<TSkyglowRecord> records = ReadSkyglowRecords(files[0]);
    const std::vector<TSkyglowRecord> second = ReadSkyglowRecords(files[1]);
    records.insert(records.end(), second.begin(), second.end());
    ASSERT_EQ(records.size(), readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(records[i].TimeUtc, readings[i].TimeUtc);
        EXPECT_DOUBLE_EQ(records[i].Brightness, readings[i].Brightness);
        // The file keeps one decimal of the temperature.
        EXPECT_NEAR(records[i].Temperature, readings[i].Temperature, 0.05);
    }
    EXPECT_TRUE(ReadSkyglowRecords(dir.file("missing.dat")).empty());
}

TEST(SkyglowFileReading, NightsOfAStretchInTheSitesZone)
{
    TempDir dir;
    for (const char* name : {"20260403_120000_S.dat", "20260404_120000_S.dat",
                             "20260405_120000_S.dat", "20260406_120000_S.dat"})
        writeWholeFile(dir.file(name), "");
    const std::string folder = dir.path().string();
    struct Case {
        const char* Zone;
        TUtcTime From;
        TUtcTime To;
        std::vector<std::string> Files;
    };
    const std::vector<Case> cases{
        // Sydney leaves daylight saving on 5 April 2026: noon is 01:00 UTC
        // before and 02:00 UTC after.
        {"Australia/Sydney", utc(2026, 4, 4, 1), utc(2026, 4, 5, 2), {"20260404_120000_S.dat"}},
        {"Australia/Sydney",
         utc(2026, 4, 4, 1),
         utc(2026, 4, 5, 2, 0, 1),
         {"20260404_120000_S.dat", "20260405_120000_S.dat"}},
        {"Australia/Sydney",
         utc(2026, 4, 4, 0, 59),
         utc(2026, 4, 5, 1),
         {"20260403_120000_S.dat", "20260404_120000_S.dat"}},
        // A chart of one day in UTC meets two nights of a far zone.
        {"UTC", utc(2026, 4, 4, 12), utc(2026, 4, 5, 12), {"20260404_120000_S.dat"}},
        {"Pacific/Kiritimati",
         utc(2026, 4, 4, 12),
         utc(2026, 4, 5, 12),
         {"20260404_120000_S.dat", "20260405_120000_S.dat"}},
        {"UTC",
         utc(2026, 4, 3, 12),
         utc(2026, 4, 6, 12),
         {"20260403_120000_S.dat", "20260404_120000_S.dat", "20260405_120000_S.dat"}},
        {"UTC", utc(2026, 4, 5, 12), utc(2026, 4, 5, 12), {}},
        {"UTC", utc(2026, 4, 8, 12), utc(2026, 4, 9, 12), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Zone);
        EXPECT_EQ(names(SkyglowFilesBetween(folder, TTimeZone::Named(c.Zone), c.From, c.To, "S",
                                            "SQM-LE")),
                  c.Files);
    }
}

TEST(SkyglowFileReading, WithoutAnInstrumentIdTheNewestFileOfTheDeviceType)
{
    TempDir dir;
    const auto make = [&](const std::string& name, int ageMinutes) {
        writeWholeFile(dir.file(name), "");
        fs::last_write_time(dir.file(name), fs::file_time_type::clock::now() - minutes(ageMinutes));
    };
    make("20260601_120000_SQM-LE-3911.dat", 30);
    make("20260601_120000_SQM-LE-42.dat", 5);
    make("20260601_120000_SQM-LE.dat", 60);
    // Not of an SQM-LE, or not named by a writer without an ID.
    make("20260601_120000_SQM-LU-42.dat", 1);
    make("20260601_120000_SQM-LEX.dat", 1);
    make("20260601_120000_SQM-LE-1.txt", 1);
    make("20260602_120000_SQM-LE-3911.dat", 90);
    fs::create_directory(dir.file("20260601_120000_SQM-LE-9.dat"));

    const TTimeZone zone = TTimeZone::Named("UTC");
    EXPECT_EQ(names(SkyglowFilesBetween(dir.path().string(), zone, utc(2026, 6, 1, 12),
                                        utc(2026, 6, 3, 12), "", "SQM-LE")),
              (std::vector<std::string>{"20260601_120000_SQM-LE-42.dat",
                                        "20260602_120000_SQM-LE-3911.dat"}));
    EXPECT_EQ(names(SkyglowFilesBetween(dir.path().string(), zone, utc(2026, 6, 1, 12),
                                        utc(2026, 6, 2, 12), "", "SQM-LU")),
              (std::vector<std::string>{"20260601_120000_SQM-LU-42.dat"}));
    EXPECT_TRUE(SkyglowFilesBetween(dir.file("no-such-folder"), zone, utc(2026, 6, 1, 12),
                                    utc(2026, 6, 2, 12), "", "SQM-LE")
                    .empty());
}
