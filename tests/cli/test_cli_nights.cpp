// lumivar-cli nights from a readings store and from skyglow files, another
// program's layout among them: the summaries are the analysis' own of the
// same rows, in every format, and the files' headers give the site.
#include "nights/NightSummary.h"
#include "output/PostgresStore.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"
#include "tests/cli/CliTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::json;

const TGeoPosition Madrid{40.4168, -3.7038, 650};

// A smooth sky, as the meter gives it (two decimals), with a cloud bank.
double brightnessAt(TUtcTime moment)
{
    const double t = duration<double>(moment.time_since_epoch()).count() / 3600;
    double value = 21.3 + 0.1 * std::sin(t / 3);
    if (moment >= utc(2026, 10, 10, 23) && moment < utc(2026, 10, 11, 1))
        value -= 0.5 + 0.3 * std::sin(t * 7);
    return std::round(value * 100) / 100;
}

class CliNights : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        setDateTimeFormats("%Y-%m-%d", "%H:%M:%S");
        const auto store = OpenReadingStore(Db);
        std::vector<TReading> readings;
        for (TUtcTime moment = utc(2026, 10, 9, 12); moment < utc(2026, 10, 11, 11);
             moment += minutes(5)) {
            TReading reading;
            reading.Meter = "127.0.0.1:10001";
            SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,00003911");
            SetReadingUnitData(reading,
                               "r, " + formatFixed(brightnessAt(moment), 2) +
                                   "m,0000000004Hz,0000130978c,0000000.284s,-002.7C",
                               moment);
            readings.push_back(reading);
            Samples.push_back({moment, reading.Brightness});
            // The readings file as a logger on a computer on UTC writes it.
            reading.Timestamp = dateTimeAtOffset(reading.TimeUtc, 0);
            Lines += ReadingLine(reading);
        }
        store->Add(readings);
    }

    TRunResult nights(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"nights", "--db", Db, "--lat", "40.4168", "--lon", "-3.7038",
                                   "--tz", "Europe/Madrid"});
        return runCli(args);
    }

    // The readings file's lines in the formats a program under the C locale
    // writes, as set up above.
    void TearDown() override { setDateTimeFormats(SavedDate, SavedTime); }

    std::string SavedDate = shortDateFormat();
    std::string SavedTime = longTimeFormat();
    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    std::string Db = Store.name();
    std::vector<TNightSample> Samples;
    std::string Lines = std::string(ReadingsHeader) + "\r\n";
};

INSTANTIATE_TEST_SUITE_P(Stores, CliNights, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// The nights of files: once, beside an SQLite store.
class CliNightsFiles : public CliNights {};

INSTANTIATE_TEST_SUITE_P(Stores, CliNightsFiles, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

TEST_P(CliNights, FromAStoreInEveryFormat)
{
    const auto analysed = AnalyseReadings(Samples, Madrid);
    const auto expected =
        SummariseNights(analysed, Madrid, TTimeZone::Named("Europe/Madrid"), "00003911");
    ASSERT_EQ(expected.size(), 3u);

    const TRunResult json = nights({"--format", "json"});
    ASSERT_EQ(json.Status, 0) << json.Err;
    const Json list = Json::parse(json.Out);
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(list[i], Json::parse(NightSummaryJson(expected[i]).dump()));
    EXPECT_EQ(list[1]["night"], "2026-10-10");
    EXPECT_LT(list[1]["clear_fraction"].get<double>(), 0.95);
    EXPECT_GT(list[1]["clear_fraction"].get<double>(), 0.5);

    const TRunResult one =
        nights({"--format", "json", "--from", "2026-10-10", "--to", "2026-10-10"});
    ASSERT_EQ(one.Status, 0) << one.Err;
    ASSERT_EQ(Json::parse(one.Out).size(), 1u);
    EXPECT_EQ(Json::parse(one.Out)[0], list[1]);

    const TRunResult csv = nights({"--format", "csv"});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    const auto rows = linesOf(csv.Out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "night,meter,latitude,longitude,readings,astronomical_readings,"
                       "astronomical_start,astronomical_end,darkest,median_astronomical,"
                       "median_clear_moonless,clear_fraction,moon_illumination");
    EXPECT_EQ(rows[2].substr(0, 20), "2026-10-10,00003911,");

    const TRunResult table = nights({});
    ASSERT_EQ(table.Status, 0) << table.Err;
    EXPECT_EQ(table.Out.rfind("Night", 0), 0u) << table.Out;
    EXPECT_NE(table.Out.find("2026-10-10  00003911"), std::string::npos) << table.Out;

    const TRunResult readings =
        nights({"--readings", "--from", "2026-10-10", "--to", "2026-10-10"});
    ASSERT_EQ(readings.Status, 0) << readings.Err;
    const auto lines = linesOf(readings.Out);
    EXPECT_EQ(lines.size(), expected[1].Readings);
    std::vector<std::string> keys;
    const nlohmann::ordered_json first = nlohmann::ordered_json::parse(lines.at(0));
    for (const auto& item : first.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time_utc", "brightness", "sun_altitude",
                                              "moon_altitude", "moon_illumination", "twilight",
                                              "galactic_latitude", "cloud_measure", "clear"}));
}

// The window's readings file (the computer's local time, here UTC) gives
// the same nights as the store.
TEST_P(CliNights, FromTheReadingsFile)
{
    const std::string csv = Dir.file("readings.csv");
    std::ofstream(csv, std::ios::binary) << Lines;
    const TRunResult fromFile = runCli({"nights", "--csv", csv, "--lat", "40.4168", "--lon",
                                        "-3.7038", "--tz", "Europe/Madrid", "--format", "json"});
    ASSERT_EQ(fromFile.Status, 0) << fromFile.Err;
    const TRunResult fromStore = nights({"--format", "json"});
    ASSERT_EQ(fromStore.Status, 0) << fromStore.Err;
    EXPECT_EQ(Json::parse(fromFile.Out), Json::parse(fromStore.Out));
    EXPECT_EQ(Json::parse(fromFile.Out).size(), 3u);
}

TEST_P(CliNights, ArgumentsThatMakeNoCommand)
{
    EXPECT_EQ(runCli({"nights"}).Status, 2);
    EXPECT_EQ(nights({"--from", "2026-13-45"}).Status, 2);
    EXPECT_EQ(nights({"--from", "2026-10-11", "--to", "2026-10-10"}).Status, 2);
    EXPECT_EQ(runCli({"nights", "--db", Db}).Status, 2); // no site
    const bool postgres = GetParam() == StoreKind::Postgres;
    const std::string none = postgres ? Db + "_none" : Dir.file("none.db");
    const TRunResult missing = runCli({"nights", "--db", none, "--lat", "40", "--lon", "-3"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find(postgres ? PostgresStoreIdentity(none) : none), std::string::npos)
        << missing.Err;
}

// A skyglow file as other programs write it: 38 header lines, the columns
// "Temperature, Voltage, MSAS, Record type", a zone such as MST7MDT.
std::string otherProgramsFile(const std::string& position, const std::string& zone)
{
    std::string text = "# Definition of the community standard for skyglow observations 1.0\n"
                       "# URL: http://www.darksky.org/NSBM/sdf1.0.pdf\n"
                       "# Number of header lines: 38\n"
                       "# This data is released under the following license: ODbL 1.0\n"
                       "# Device type: SQM-LU-DL\n"
                       "# Instrument ID: Test-station\n"
                       "# Data supplier: A dark-sky group\n"
                       "# Location name: Somewhere - hill\n"
                       "# Position (lat, lon, elev(m)): " +
                       position +
                       "\n"
                       "# Local timezone: " +
                       zone +
                       "\n"
                       "# Time Synchronization: GPS\n"
                       "# Moving / Stationary position: STATIONARY\n"
                       "# Moving / Fixed look direction: FIXED\n"
                       "# Number of channels: 1\n"
                       "# Filters per channel: HOYA CM-500\n"
                       "# Measurement direction per channel: 0., 0.\n"
                       "# Field of view (degrees): 20\n"
                       "# Number of fields per line: 6\n";
    for (int i = 0; i < 16; ++i)
        text += "# Comment: \n";
    text +=
        "# UTC Date & Time, Local Date & Time, Temperature, Voltage, MSAS, Record type\n"
        "# YYYY-MM-DDTHH:mm:ss.fff;YYYY-MM-DDTHH:mm:ss.fff;Celsius;Volts;mag/arcsec^2;0=Initial, "
        "1=Subsequent, 2=Subsequent/Snow\n"
        "# END OF HEADER\n";
    for (TUtcTime moment = utc(2026, 10, 10, 19); moment < utc(2026, 10, 11, 12);
         moment += minutes(5))
        text += isoUtcText(moment).substr(0, 23) + ";" + "2026-10-10T00:00:00.000;12.0;4.92;" +
                formatFixed(brightnessAt(moment), 2) + ";1\r\n";
    return text;
}

TEST_P(CliNightsFiles, SkyglowFilesOfAnotherProgram)
{
    const fs::path folder = Dir.file("skyglow");
    fs::create_directories(folder);
    const std::string file = (folder / "20261010_120000_.dat").string();
    std::ofstream(file) << otherProgramsFile("40.4168, -3.7038, 650", "MST7MDT");

    const TRunResult json = runCli({"nights", "--skyglow", folder.string(), "--format", "json"});
    ASSERT_EQ(json.Status, 0) << json.Err;
    const Json list = Json::parse(json.Out);
    ASSERT_EQ(list.size(), 1u) << json.Out;
    EXPECT_EQ(list[0]["night"], "2026-10-10"); // 13:00 to 06:00 at UTC-6
    EXPECT_EQ(list[0]["meter"], "Test-station");
    EXPECT_EQ(list[0]["latitude"], 40.4168);
    EXPECT_EQ(list[0]["readings"], 17 * 12);
    EXPECT_GT(list[0]["astronomical_readings"], 100);

    // What the header cannot give, the options can.
    std::ofstream(file) << otherProgramsFile("somewhere on a hill", "Mars/Olympus_Mons");
    const TRunResult badPosition = runCli({"nights", "--skyglow", file});
    EXPECT_EQ(badPosition.Status, 1);
    EXPECT_NE(badPosition.Err.find(file + " line 9: the position \"somewhere on a hill\""),
              std::string::npos)
        << badPosition.Err;
    const TRunResult badZone =
        runCli({"nights", "--skyglow", file, "--lat", "40.4168", "--lon", "-3.7038"});
    EXPECT_EQ(badZone.Status, 1);
    EXPECT_NE(badZone.Err.find(file + " line 10: the time zone \"Mars/Olympus_Mons\""),
              std::string::npos)
        << badZone.Err;
    const TRunResult given = runCli({"nights", "--skyglow", file, "--lat", "40.4168", "--lon",
                                     "-3.7038", "--tz", "America/Denver", "--format", "json"});
    ASSERT_EQ(given.Status, 0) << given.Err;
    EXPECT_EQ(Json::parse(given.Out)[0], list[0]);
}

// The header of a photometer network's monthly file, as the network
// publishes it (STARS4ALL, TESS-IDA-TOOLS on GitHub, doc/IDA.md: the
// "stars1" photometer at Coslada, Madrid): eight fields a line, the
// brightness sixth under "MSAS", a temperature column of another name. The
// header is the published one, whole; the readings under it are made here,
// a dark plateau of 20.90 from 19:30 to 04:30 UTC, since the published
// example holds none.
TEST_P(CliNightsFiles, APhotometerNetworksMonthlyFile)
{
    std::string text =
        "# Definition of the community standard for skyglow observations 1.0\n"
        "# URL: http://www.darksky.org/NSBM/sdf1.0.pdf\n"
        "# Number of header lines: 35\n"
        "# This data is released under the following license: ODbL 1.0 "
        "http://opendatacommons.org/licenses/odbl/summary/\n"
        "# Device type: TESS-W\n"
        "# Instrument ID: stars1\n"
        "# Data supplier: Crist\xC3\xB3"
        "bal Garc\xC3\xAD"
        "a / None\n"
        "# Location name: Coslada, barrio de La Estaci\xC3\xB3"
        "n / Coslada/ \xC3\x81"
        "rea "
        "metropolitana de Madrid y Corredor del Henares / Community of Madrid / Spain \n"
        "# Position: 40.4246043, -3.560279, 0.0\n"
        "# Local timezone: Europe/Madrid\n"
        "# Time Synchronization: timestamp added by MQTT subscriber\n"
        "# Moving / Stationary position: STATIONARY\n"
        "# Moving / Fixed look direction: FIXED\n"
        "# Number of channels: 1\n"
        "# Filters per channel: None\n"
        "# Measurement direction per channel: (0.0, 0.0)\n"
        "# Field of view: 17.0\n"
        "# Number of fields per line: 8\n"
        "# TESS MAC address: 18:FE:34:CF:E9:5A\n"
        "# TESS firmware version: 1.0\n"
        "# TESS cover offset value: 0.0\n"
        "# TESS zero point: 20.1\n"
        "# Comment:  \n"
        "# Comment:\n"
        "# Comment:\n"
        "# Comment:\n"
        "# Comment:\n"
        "# Comment: \n"
        "# Comment: MSAS = ZP - 2.5*log10(Frequency)\n"
        "# blank line 30\n"
        "# blank line 31\n"
        "# blank line 32\n"
        "# UTC Date & Time, Local Date & Time, Enclosure Temperature, Sky Temperature, "
        "Frequency, MSAS, ZP, Sequence Number\n"
        "# YYYY-MM-DDTHH:mm:ss.fff;YYYY-MM-DDTHH:mm:ss.fff;Celsius;Celsius;Hz;mag/arcsec^2;"
        "mag/arcsec^2; Multiple of Tx period\n"
        "# END OF HEADER\n";
    int sequence = 1000;
    std::size_t lines = 0;
    for (TUtcTime moment = utc(2019, 9, 1, 17); moment < utc(2019, 9, 2, 7); moment += minutes(5)) {
        const bool dark = moment >= utc(2019, 9, 1, 19, 30) && moment < utc(2019, 9, 2, 4, 30);
        const double msas = dark ? 20.90 : 17.5;
        const std::string utcText = isoUtcText(moment).substr(0, 23);
        const std::string localText = isoUtcText(moment + hours(2)).substr(0, 23);
        text += utcText + ";" + localText + ";18.3;-2.1;" + formatFixed(0.3, 2) + ";" +
                formatFixed(msas, 2) + ";20.10;" + std::to_string(sequence++) + "\n";
        ++lines;
    }
    const std::string file = Dir.file("stars1_2019-09.dat");
    std::ofstream(file, std::ios::binary) << text;

    const TRunResult json = runCli({"nights", "--skyglow", file, "--format", "json"});
    ASSERT_EQ(json.Status, 0) << json.Err;
    const Json list = Json::parse(json.Out);
    ASSERT_EQ(list.size(), 1u) << json.Out;
    EXPECT_EQ(list[0]["night"], "2019-09-01");
    EXPECT_EQ(list[0]["meter"], "stars1");
    EXPECT_EQ(list[0]["latitude"], 40.4246043);
    EXPECT_EQ(list[0]["longitude"], -3.560279);
    EXPECT_EQ(list[0]["readings"], lines);
    // The Sun is below -18° at Madrid from about 20:35 to 04:15 UTC that
    // night, all of it on the plateau.
    EXPECT_GT(list[0]["astronomical_readings"], 80);
    EXPECT_LT(list[0]["astronomical_readings"], 100);
    EXPECT_EQ(list[0]["median_astronomical"], 20.9);
    EXPECT_EQ(list[0]["darkest"], 20.9);
    EXPECT_EQ(list[0]["clear_fraction"], 1.0);
}

} // namespace
