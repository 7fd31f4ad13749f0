// The observing site in lumivar-cli, run as a user runs it: the site options
// in place of the window's [Site] settings, the Sun and the Moon in the JSON,
// and log --skyglow beside the window's readings file.
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"
#include "tests/cli/CliTest.h"
#include "tests/support/SkyglowReader.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// The tests look for these values again in the output: the serial number 1234 comes back padded as
// 00001234 in the readings file and as 1234 in the skyglow header.
sqmsim::MeterSettings meterSettings()
{
    sqmsim::MeterSettings settings;
    settings.Brightness = 19.84;
    settings.Temperature = -3.5;
    settings.Serial = 1234;
    return settings;
}

// Counts occurrences that do not overlap, since the search goes on after the whole of the part
// found. The part must not be empty: the search would then stay at one position without end.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// Milliseconds since 1970 of "2026-12-17T21:05:07.123Z".
long long utcMs(const std::string& text)
{
    // The first 23 characters end with the milliseconds, so the "Z" or an offset such as "+05:45"
    // is cut off. Given a time_local, this returns the local clock's digits read as if they were
    // UTC; subtracting the real UTC time then gives the zone's offset.
    return timeValue(text.substr(0, 23));
}

// The offset from UTC of a zone at a moment, in milliseconds, as the C
// library has it (the program asks its own zone library).
long long offsetMs(const std::string& zone, long long momentMs)
{
    // TZ is copied into a string before it is changed, because setenv may invalidate the pointer
    // that getenv returned.
    std::optional<std::string> old;
    if (const char* value = std::getenv("TZ"))
        old = value;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    // Whole seconds are enough here: the milliseconds have no influence on a zone's offset.
    const std::time_t seconds = static_cast<std::time_t>(momentMs / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // TZ belongs to the whole test process, so it is put back before returning. An unset TZ is
    // unset again rather than set to empty, which the C library treats differently, and tzset
    // makes the library take up the restored value.
    if (old)
        ::setenv("TZ", old->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // tm_gmtoff is in seconds, positive east of UTC: 20700 for Kathmandu becomes 20700000 ms.
    return local.tm_gmtoff * 1000LL;
}

// The night's file of a local time: named after the date twelve hours
// earlier, the evening's.
std::string nightFileName(long long localMs, const std::string& instrumentId)
{
    // Twelve hours back puts the hours after midnight under the evening before: 03:00 on 18
    // December becomes 15:00 on the 17th, so the name starts with 20261217. Noon itself becomes
    // 00:00 of the same date and so begins a new night.
    const std::time_t evening = static_cast<std::time_t>((localMs - 12 * 3600 * 1000LL) / 1000);
    // The value already holds the local clock, so it is broken up with gmtime_r; localtime_r would
    // add a zone's offset a second time.
    std::tm date{};
    ::gmtime_r(&evening, &date);
    // Eight digits of the date and the terminating zero.
    char text[9];
    std::strftime(text, sizeof text, "%Y%m%d", &date);
    return std::string(text) + "_120000_" + instrumentId + ".dat";
}

// The ordered JSON type keeps the keys as they stood in the text, so comparing this list checks
// their order as well as their names.
std::vector<std::string> keysOf(const OrderedJson& json)
{
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    return keys;
}

// The first thirteen keys are there without a site; the last four, from sun_altitude on, are added
// when the position is known. The order counts in the comparison.
const std::vector<std::string> keysWithSky{
    "time_utc",          "time_local", "brightness", "temperature",  "nelm",
    "frequency_hz",      "counts",     "period_s",   "protocol",     "model",
    "feature",           "serial",     "meter",      "sun_altitude", "moon_altitude",
    "moon_illumination", "twilight"};

// The window's settings in a temporary home.
class CliSite : public testing::Test {
protected:
    // run() hands the temporary home to the program as XDG_CONFIG_HOME, and this is the path below
    // it where the program looks for its settings.
    fs::path settingsFile() const { return Home.path() / "Velloran/Lumivar/1.3/lumivar.ini"; }
    // A test may call this between two runs: the next run finds the new text. Until the first call
    // there is no settings file at all.
    void writeSettings(const std::string& text)
    {
        fs::create_directories(settingsFile().parent_path());
        writeWholeFile(settingsFile(), text);
    }
    // Each run gets the temporary home as its configuration folder, so the settings of whoever
    // runs the tests cannot change a result. The environment is taken by value because a pair is
    // added to it.
    TRunResult run(const std::vector<std::string>& args,
                   TChildProcess::TEnvironment environment = {})
    {
        environment.emplace_back("XDG_CONFIG_HOME", Home.path().string());
        return runCli(args, std::move(environment));
    }
    // The checks are EXPECT, as googletest's ASSERT macros need a function that returns void. If
    // the program printed no JSON, parse throws and the test fails there.
    OrderedJson readJson(const std::vector<std::string>& args)
    {
        const TRunResult result = run(args);
        EXPECT_EQ(result.Status, 0) << result.Err;
        EXPECT_EQ(result.Err, "");
        return OrderedJson::parse(result.Out);
    }

    // googletest builds a new fixture for each test, so no test sees the settings another one
    // wrote.
    TempDir Home;
};

// The Sun and the Moon of the JSON against the simulator's own, simpler
// model: the Sun to a hundredth of a degree, the Moon to a degree or two.
void expectSkyOf(const OrderedJson& json, double latitude, double longitude)
{
    // The keys are checked first and end the function when they differ: reading a missing key of a
    // const JSON object with [] is undefined. ASSERT leaves this function alone, not the test that
    // called it.
    ASSERT_EQ(keysOf(json), keysWithSky);
    // The simulator's model is asked for the moment the reading itself gives, not for the present,
    // so a slow run does not move the Sun between the two. Dividing as a double keeps the
    // milliseconds.
    const double unixSeconds = static_cast<double>(utcMs(json["time_utc"])) / 1000;
    EXPECT_NEAR(json["sun_altitude"].get<double>(),
                sqmsim::sunAltitude(latitude, longitude, unixSeconds), 0.05);
    // The Moon's limit is far wider than the Sun's because the model compared with is a rough one;
    // it still catches a wrong sign or swapped coordinates in most positions of the sky.
    EXPECT_NEAR(json["moon_altitude"].get<double>(),
                sqmsim::moonAltitude(latitude, longitude, unixSeconds), 3);
    // The simulator gives the lit part as a fraction and the JSON as a percentage, hence the
    // factor of 100; the limit of 5 is in percentage points.
    EXPECT_NEAR(json["moon_illumination"].get<double>(),
                100 * sqmsim::moonIllumination(unixSeconds), 5);
    // The expected word follows from the altitude the program printed, not from the simulator's,
    // so a small difference between the models near a limit cannot choose another word.
    const double sun = json["sun_altitude"];
    // Day ends at 50 arc minutes below the horizon, about -0.83 degrees: -0.8 is still day and
    // -0.9 is civil. The lower limits belong to the brighter side, so exactly -6 is civil and
    // exactly -18 is astronomical.
    const std::string expected = sun > -50.0 / 60 ? "day"
                                 : sun >= -6      ? "civil"
                                 : sun >= -12     ? "nautical"
                                 : sun >= -18     ? "astronomical"
                                                  : "night";
    EXPECT_EQ(json["twilight"], expected) << sun;
}

// The order of the steps matters: the runs before writeSettings prove what happens without a
// settings file, and those after it take the site from the file.
TEST_F(CliSite, ReadJsonHasTheSunAndMoonOnlyWhenTheSiteIsKnown)
{
    sqmsim::LeSimulator simulator(meterSettings());

    // No settings file, no options: no site.
    EXPECT_EQ(readJson({"read", address(simulator), "--json"}).size(), 13u);

    // The options alone: Sydney, and a site on the date line.
    expectSkyOf(readJson({"read", address(simulator), "--json", "--lat", "-33.8597", "--lon",
                          "151.2048", "--elevation", "58"}),
                -33.8597, 151.2048);
    // The options are also taken in the form with "=", here with negative values, and at a
    // longitude just short of the 180 degree limit.
    expectSkyOf(readJson({"read", address(simulator), "--json", "--lat=-16.5", "--lon=179.99"}),
                -16.5, 179.99);

    // The window's [Site]; an option in place of one of its values.
    writeSettings("[SQM]\r\nTimer=15\r\n[Site]\r\nLatitude=40.447\r\nLongitude=-3.726\r\n");
    // The longitude option replaces the stored one while the latitude still comes from the file.
    // One coordinate on the command line is therefore enough when the settings supply the other;
    // without settings it is an error, as the next test shows.
    expectSkyOf(readJson({"read", address(simulator), "--json"}), 40.447, -3.726);
    expectSkyOf(readJson({"read", address(simulator), "--json", "--lon", "100"}), 40.447, 100);

    // The line a person reads stays as it was.
    const TRunResult human = run({"read", address(simulator)});
    // The settings still hold a site at this point, so the absence of the Sun from the line is not
    // due to an unknown position.
    EXPECT_EQ(human.Status, 0) << human.Err;
    EXPECT_EQ(human.Out.find("sun"), std::string::npos);
}

// One simulator and one folder name serve all the cases. The two checks at the end, that the meter
// received nothing and that the folder was not created, therefore cover every run above them.
TEST_F(CliSite, BadSiteValuesAreUsageErrorsBeforeAnyReading)
{
    sqmsim::LeSimulator simulator(meterSettings());
    const std::string meter = address(simulator);
    TempDir dir;
    // The folder is named but not created, so that its existence at the end would show that a
    // refused command had already begun to work.
    const std::string folder = (dir.path() / "nights").string();
    // A plain file, for the case that gives a file where --skyglow needs a folder.
    writeWholeFile(dir.path() / "a-file", "");

    // The location literal is split after \xe1 because the "d" that follows would be read as one
    // more hexadecimal digit. The byte E1 begins a three-byte sequence in UTF-8, and "d" cannot
    // continue it, so the text is invalid.
    const struct {
        std::vector<std::string> Args;
        // A part of the error text, enough to tell which rule refused the arguments; it need not
        // be the whole message.
        std::string Message;
    } cases[] = {
        {{"read", meter, "--lat", "91", "--lon", "0"},
         "The latitude must be a number of degrees from -90 to 90, north positive, with \".\" as "
         "the decimal point, not '91'."},
        {{"read", meter, "--lat", "40,5", "--lon", "0"}, "not '40,5'."},
        {{"read", meter, "--lat", "0", "--lon", "-180.5"},
         "The longitude must be a number of degrees from -180 to 180, east positive"},
        {{"log", meter, "--every", "1s", "--lat", "40"},
         "Give both the latitude and the longitude of the site, or neither."},
        {{"read", meter, "--elevation", "12000"},
         "The elevation must be a number of metres above sea level from -1000 to 10000, not "
         "'12000'."},
        {{"read", meter, "--tz", "Mars/Olympus_Mons"},
         "'Mars/Olympus_Mons' is not a time zone this system knows."},
        {{"log", meter, "--every", "1s", "--skyglow", folder, "--instrument-id", "roof/1"},
         "The instrument ID names the data files"},
        {{"log", meter, "--every", "1s", "--skyglow", folder, "--location",
          "C\xe1"
          "diz"},
         "The location name may hold letters, digits, blanks and punctuation, in UTF-8"},
        {{"log", meter, "--every", "1s", "--moon-columns"}, "--moon-columns goes with --skyglow"},
        {{"log", meter, "--every", "1s", "--skyglow", folder, "--moon-columns"},
         "The Moon columns need the site's latitude and longitude."},
        {{"log", meter, "--every", "1s", "--skyglow", (dir.path() / "a-file").string()},
         "is not a folder."},
        {{"log", meter, "127.0.0.1:1", "--every", "1s", "--skyglow", folder, "--instrument-id",
          "Roof"},
         "The meters cannot share the instrument ID 'Roof'"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its command and its last argument, for instance "read 12000".
        SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
        const TRunResult result = run(c.Args);
        EXPECT_EQ(result.Status, 2);
        // rfind with position 0 finds the text at the very start or not at all, so this checks how
        // the output begins.
        EXPECT_EQ(result.Err.rfind("lumivar-cli: ", 0), 0u) << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
        // The usage shown must be that of the command given, read or log, not a general one.
        EXPECT_NE(result.Err.find("Usage: lumivar-cli " + c.Args[0]), std::string::npos)
            << result.Err;
    }
    // A bad value stored by hand: the file is named, and nothing is read.
    writeSettings("[Site]\r\nLatitude=95\r\nLongitude=0\r\n");
    // The bad settings are written after the loop because they would disturb its cases: with a
    // longitude in the file, "--lat 40" alone would no longer be half a position.
    const TRunResult stored = run({"read", meter, "--json"});
    EXPECT_EQ(stored.Status, 2);
    EXPECT_NE(stored.Err.find("The [Site] section of the settings file " + settingsFile().string() +
                              " holds a value that cannot be used."),
              std::string::npos)
        << stored.Err;

    // Empty after all the runs: the values were refused before the meter was asked for anything,
    // even its unit information.
    EXPECT_EQ(simulator.received(), "");
    EXPECT_FALSE(fs::exists(folder));
}

// One run writes the same three readings to the CSV, the JSON lines and the skyglow file. The
// process and the site have different zones, so each output shows which of the two clocks it uses.
TEST_F(CliSite, LogWritesTheNightsSkyglowFileBesideTheReadingsFile)
{
    sqmsim::LeSimulator simulator(meterSettings());
    TempDir dir;
    const std::string csv = dir.file("readings.csv");
    const std::string jsonl = dir.file("readings.jsonl");
    // Neither of the two levels exists yet: the program has to create both.
    const fs::path folder = dir.path() / "skyglow" / "roof";

    // The process's zone is Madrid's; the site's is Sydney's.
    const TRunResult result = run({"log",
                                   address(simulator),
                                   "--every",
                                   "1s",
                                   "--count",
                                   "3",
                                   "--csv",
                                   csv,
                                   "--jsonl",
                                   jsonl,
                                   "--skyglow",
                                   folder.string(),
                                   "--moon-columns",
                                   "--lat",
                                   "-33.8597",
                                   "--lon",
                                   "151.2048",
                                   "--elevation",
                                   "58",
                                   "--location",
                                   "Australia/Sydney - Observatory Hill",
                                   "--instrument-id",
                                   "Roof 1",
                                   "--tz",
                                   "Australia/Sydney"},
                                  {{"TZ", "Europe/Madrid"}});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    // With the readings going to files, standard output stays empty.
    EXPECT_EQ(result.Out, "");
    // Asked for once in the run.
    EXPECT_EQ(count(simulator.received(), "cx"), 1u);
    // One reading request for each of the three ticks: the outputs share a reading and do not ask
    // for one of their own.
    EXPECT_EQ(count(simulator.received(), "rx"), 3u);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // ASSERT, because the first file is opened next.
    ASSERT_EQ(files.size(), 1u);
    const SkyglowData data = readSkyglow(files[0]);
    EXPECT_EQ(data.Header.size(), 35u);
    // Six fields without the Moon columns, as the restart test below shows, and three more with
    // them.
    EXPECT_EQ(data.Values.at("Number of fields per line"), "9");
    EXPECT_EQ(data.Values.at("Device type"), "SQM-LE");
    EXPECT_EQ(data.Values.at("Instrument ID"), "Roof 1");
    EXPECT_EQ(data.Values.at("Location name"), "Australia/Sydney - Observatory Hill");
    EXPECT_EQ(data.Values.at("Position (lat, lon, elev(m))"), "-33.8597, 151.2048, 58");
    EXPECT_EQ(data.Values.at("Local timezone"), "Australia/Sydney");
    EXPECT_EQ(data.Values.at("SQM serial number"), "1234");
    // The header keeps the meter's calibration reply as it was received, not values taken from it.
    EXPECT_EQ(data.Values.at("SQM readout test cx"), sqmsim::RealCalibrationReply);
    ASSERT_EQ(data.Rows.size(), 3u);

    // Kept as one text too, so that a wrong number of lines prints the whole file.
    const std::string csvText = readWholeFile(csv);
    const std::vector<std::string> csvLines = linesOf(csvText);
    const std::vector<std::string> jsonLines = linesOf(readWholeFile(jsonl));
    // The header line and three readings. ASSERT, since the loop below indexes both lists without
    // checking.
    ASSERT_EQ(csvLines.size(), 4u) << csvText;
    ASSERT_EQ(jsonLines.size(), 3u);
    EXPECT_EQ(csvLines[0], ReadingsHeader);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& row = data.Rows[i];
        const OrderedJson json = OrderedJson::parse(jsonLines[i]);
        // The first field is the UTC time and the second the local time.
        const long long utc = timeValue(row[0]);
        EXPECT_EQ(utc, utcMs(json["time_utc"]));
        // The skyglow file keeps the site's local time, and its night.
        EXPECT_EQ(timeValue(row[1]) - utc, offsetMs("Australia/Sydney", utc));
        // The name must fit the local date of each row, not just of the first, as a night's file
        // may hold no reading of another night.
        EXPECT_EQ(files[0].filename().string(), nightFileName(timeValue(row[1]), "Roof 1"));
        EXPECT_EQ(row[2], "-3.5");
        EXPECT_EQ(row[3], "20");
        EXPECT_EQ(row[4], "22921");
        EXPECT_EQ(row[5], "19.84");
        // These limits are tight, unlike those of expectSkyOf: here two outputs of one program are
        // compared for the same moment, so little more than rounding may separate them.
        EXPECT_NEAR(numberValue(row[7]), json["moon_altitude"].get<double>(), 0.01);
        EXPECT_NEAR(numberValue(row[8]), json["moon_illumination"].get<double>(), 0.06);

        // The JSON's local time is the site's; the readings file keeps the
        // process's local time: a site changes nothing in the window's format.
        expectSkyOf(json, -33.8597, 151.2048);
        const std::string local = json["time_local"];
        // Both times are read as plain clock digits, so their difference is the zone's offset,
        // daylight saving included.
        EXPECT_EQ(utcMs(local) - utc, offsetMs("Australia/Sydney", utc));
        // The expected CSV time is built from the UTC moment in the process's zone. isoLocalText
        // takes the offset in seconds, hence the division by 1000.
        const std::string processLocal = isoLocalText(
            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(utc)),
            static_cast<int>(offsetMs("Europe/Madrid", utc) / 1000));
        EXPECT_EQ(csvLines[i + 1], processLocal.substr(0, 10) + " " + processLocal.substr(11, 8) +
                                       ",19.84,5.4,00001234,00000004,00000003,00000057,-3.5");
    }
}

TEST_F(CliSite, LogTicksOnTheSitesRoundTimesAndGivesTheSitesLocalTime)
{
    // Kathmandu is 5 h 45 min ahead of UTC, the process's zone: every 8 s
    // on its clock comes 4 s after every 8 s on UTC's.
    sqmsim::LeSimulator simulator(meterSettings());
    // 20700 seconds. Divided by 8 this leaves 4, which is why a period of 8 s tells the two clocks
    // apart; a period of 1 s or 4 s would tick at the same moments on both.
    const int kathmandu = (5 * 60 + 45) * 60;
    // Checks the JSON lines on standard output of one run: their number, the moment of each tick
    // and the local time with its offset.
    auto expectTicks = [&](const TRunResult& result, int ticks) {
        EXPECT_EQ(result.Status, 0) << result.Err;
        const std::vector<std::string> lines = linesOf(result.Out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(ticks)) << result.Out;
        for (const std::string& line : lines) {
            const OrderedJson json = OrderedJson::parse(line);
            // A tick on Kathmandu's clock leaves a remainder of 0, and up to 2 s are allowed for
            // the reading. Had the ticks followed UTC, the remainder would begin at 4 and the
            // check would fail.
            const long long utc = utcMs(json["time_utc"]);
            // The reading comes a moment after its tick.
            EXPECT_LE((utc / 1000 + kathmandu) % 8, 2) << json["time_utc"];
            const std::string local = json["time_local"];
            // The offset stands after the 23 characters of date, time and milliseconds.
            EXPECT_EQ(local.substr(23), "+05:45");
            EXPECT_EQ(utcMs(local) - utc, kathmandu * 1000LL);
        }
    };
    // The "-" sends the JSON lines to standard output, where expectTicks reads them. No position
    // is given: a time zone alone is enough for the ticks.
    expectTicks(run({"log", address(simulator), "--every", "8s", "--count", "2", "--jsonl", "-",
                     "--tz", "Asia/Kathmandu"}),
                2);
    // The site's zone from the window's settings does the same.
    writeSettings("[Site]\r\nTimeZone=Asia/Kathmandu\r\n");
    // No --tz this time, so the zone can come from the settings just written and nowhere else.
    expectTicks(run({"log", address(simulator), "--every", "8s", "--count", "1", "--jsonl", "-"}),
                1);
}

TEST_F(CliSite, ALoggerRestartedWithOtherColumnsKeepsTheNightsFileLayout)
{
    sqmsim::LeSimulator simulator(meterSettings());
    TempDir dir;
    const std::string folder = dir.file("skyglow");
    // Both runs use the same site, instrument ID and folder, so the second finds the first one's
    // file of that night and adds to it.
    const std::vector<std::string> site{"--lat", "40.447",        "--lon",           "-3.726",
                                        "--tz",  "Europe/Madrid", "--instrument-id", "Casa"};
    auto log = [&](int count, bool moon) {
        std::vector<std::string> args{"log",     address(simulator),    "--every",   "1s",
                                      "--count", std::to_string(count), "--skyglow", folder};
        args.insert(args.end(), site.begin(), site.end());
        if (moon)
            args.push_back("--moon-columns");
        return run(args);
    };
    // The first run writes the header, without the Moon columns, and so fixes the layout the
    // second run has to keep.
    const TRunResult first = log(1, false);
    EXPECT_EQ(first.Status, 0) << first.Err;
    const TRunResult restarted = log(3, true);
    EXPECT_EQ(restarted.Status, 0) << restarted.Err;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // The two runs may straddle local noon, which begins a new night's file.
    ASSERT_GE(files.size(), 1u);
    // The names begin with the date, so sorting puts the older night first: that is the file the
    // first run made, whatever the folder's own order.
    std::sort(files.begin(), files.end());
    const SkyglowData data = readSkyglow(files[0]);
    EXPECT_EQ(data.Values.at("Number of fields per line"), "6");
    // The four rows, one and then three, are certain only while both runs fall in one night. With
    // a second file the rows are divided and a notice is not certain.
    if (files.size() == 1) {
        ASSERT_EQ(data.Rows.size(), 4u);
        // Said once, not once a reading.
        const std::vector<std::string> notices = linesOf(restarted.Err);
        ASSERT_EQ(notices.size(), 1u) << restarted.Err;
        // The address is searched for with a blank before it, as the line does not begin with it.
        EXPECT_NE(notices[0].find(" " + address(simulator) + ": The skyglow file " +
                                  files[0].string() +
                                  " keeps the layout its header gives: 6 fields a line, "
                                  "without the Moon columns."),
                  std::string::npos)
            << notices[0];
    }
}

TEST_F(CliSite, TextsInUtf8AreTakenWhereverATextIsAsked)
{
    // The bytes \xc3\xb8 and \xc3\xa5 are the UTF-8 forms of two Norwegian letters. They appear in
    // the options, the file names and a comment of the meter list.
    sqmsim::LeSimulator simulator(meterSettings());
    TempDir dir;
    const std::string location = "Norway/Troms\xc3\xb8 - Prestvannet";
    const TRunResult read = run({"read", address(simulator), "--location", location});
    EXPECT_EQ(read.Status, 0) << read.Err;

    // Files and folders with such names too, and the store.
    const fs::path folder = dir.path() / "nattehimmel-\xc3\xb8";
    const std::string csv = dir.file("m\xc3\xa5linger.csv");
    const std::string jsonl = dir.file("m\xc3\xa5linger.jsonl");
    const std::string db = dir.file("stasjon-\xc3\xb8.db");
    const std::string list = dir.file("m\xc3\xa5lere.txt");
    // The text after "#" is a comment, so it must neither disturb the address nor be refused for
    // its letters.
    writeWholeFile(list, address(simulator) + " # p\xc3\xa5 taket\n");
    const TRunResult log = run({"log",        "--meters",    list,
                                "--every",    "1s",          "--count",
                                "1",          "--csv",       csv,
                                "--jsonl",    jsonl,         "--db",
                                db,           "--skyglow",   folder.string(),
                                "--location", location,      "--lat",
                                "69.68",      "--lon",       "18.94",
                                "--tz",       "Europe/Oslo", "--instrument-id",
                                "Tromso-1"});
    EXPECT_EQ(log.Status, 0) << log.Err;
    EXPECT_EQ(log.Err, "");
    // The header and one reading.
    EXPECT_EQ(linesOf(readWholeFile(csv)).size(), 2u);
    EXPECT_EQ(linesOf(readWholeFile(jsonl)).size(), 1u);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // The format holds only ASCII.
    EXPECT_EQ(readSkyglow(files[0]).Values.at("Location name"), "Norway/Tromso - Prestvannet");

    // The export reads the store which the log run above filled, so it has to come after it.
    const std::string exported = dir.file("eksport-\xc3\xb8.csv");
    const TRunResult out = run({"export", "--db", db, "--format", "csv", "--output", exported});
    EXPECT_EQ(out.Status, 0) << out.Err;
    EXPECT_TRUE(fs::exists(exported));
}

TEST_F(CliSite, TheWindowsSiteNamesTheFilesAndTheSettingsStayByteForByte)
{
    sqmsim::LeSimulator simulator(meterSettings());
    TempDir dir;
    // The text keeps CRLF line ends, quotes and a Windows path, details that a program rewriting
    // the file could easily change. The meter is the simulator's port in Config-1.
    const std::string settings =
        "[SQM]\r\nConfig-1=\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, " +
        std::to_string(simulator.tcpPort()) +
        ", 5000, COM1, 115200\r\nTimer=15\r\nStore=0\r\nFile=C:\\SQM\\readings.csv\r\n"
        "[Site]\r\nLocation=Spain/Madrid - Casa de Campo\r\nLatitude=40.447\r\n"
        "Longitude=-3.726\r\nElevation=650\r\nTimeZone=Europe/Madrid\r\n"
        "InstrumentID=Casa de Campo\r\nDataSupplier=Lumivar tests\r\n";
    writeSettings(settings);

    // No meter address is given: --settings takes it from the file. TZ is New York's, so Madrid's
    // time in the result can come only from the [Site] section.
    const TRunResult result = run(
        {"log", "--settings", "--every", "1s", "--count", "1", "--skyglow", dir.path().string()},
        {{"TZ", "America/New_York"}});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // Compared as bytes, after a run that used the settings.
    EXPECT_EQ(readWholeFile(settingsFile()), settings);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path());
    // The settings live in the other temporary folder, so the skyglow file is the single entry
    // here.
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    const SkyglowData data = readSkyglow(files[0]);
    EXPECT_EQ(data.Values.at("Location name"), "Spain/Madrid - Casa de Campo");
    EXPECT_EQ(data.Values.at("Position (lat, lon, elev(m))"), "40.447, -3.726, 650");
    EXPECT_EQ(data.Values.at("Local timezone"), "Europe/Madrid");
    EXPECT_EQ(data.Values.at("Data supplier"), "Lumivar tests");
    // A stored position does not add the Moon columns by itself: they need --moon-columns.
    EXPECT_EQ(data.Values.at("Number of fields per line"), "6");
    ASSERT_EQ(data.Rows.size(), 1u);
    const long long utc = timeValue(data.Rows[0][0]);
    const long long local = timeValue(data.Rows[0][1]);
    EXPECT_EQ(local - utc, offsetMs("Europe/Madrid", utc));
    // The instrument ID goes into the file name with its blanks.
    EXPECT_EQ(name, nightFileName(local, "Casa de Campo"));
}

} // namespace
