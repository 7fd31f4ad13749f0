// lumivar-cli export: readings kept in a store, of each kind, written out as
// the window's readings file, as JSON lines and as skyglow files, read back
// equal.
#include "output/JsonReading.h"
#include "output/PostgresStore.h"
#include "output/SqliteStore.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "settings/SiteSettings.h"
#include "tests/cli/CliTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A reading of a meter as the meters make them, at a moment in Madrid's
// winter time (UTC+1).
TReading readingOf(const std::string& meter, int serial, TUtcTime moment, double brightness)
{
    TReading reading;
    reading.Meter = meter;
    SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,0000" + std::to_string(serial));
    const std::string magnitude = formatFixed(brightness, 2);
    SetReadingUnitData(
        reading, "r, " + magnitude + "m,0000000004Hz,0000130978c,0000000.284s,-002.7C", moment);
    reading.UtcOffsetSeconds = 3600;
    reading.Timestamp = dateTimeAtOffset(reading.TimeUtc, 3600);
    reading.UnitCalibration = "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";
    return reading;
}

// The fields of a skyglow data line, read as the format defines them:
// "UTC;local;temperature;counts;frequency;brightness".
struct TSkyglowRow {
    std::string Utc;
    std::string Local;
    double Temperature;
    std::int64_t Counts;
    double Frequency;
    double Brightness;
};

std::vector<TSkyglowRow> skyglowRows(const std::string& text,
                                     std::map<std::string, std::string>& header)
{
    std::vector<TSkyglowRow> rows;
    bool inHeader = true;
    std::size_t lineFeeds = 0;
    std::size_t lineEnds = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ++lineFeeds;
        lineEnds += at > 0 && text[at - 1] == '\r';
    }
    EXPECT_EQ(lineEnds, lineFeeds) << "lines end in CR LF";
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& content : linesOf(text)) {
        if (inHeader) {
            EXPECT_EQ(content.rfind("# ", 0), 0u) << content;
            const std::size_t colon = content.find(": ");
            if (colon != std::string::npos)
                header[content.substr(2, colon - 2)] = content.substr(colon + 2);
            inHeader = content != "# END OF HEADER";
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t semicolon; (semicolon = content.find(';', start)) != std::string::npos;
             start = semicolon + 1)
            fields.push_back(content.substr(start, semicolon - start));
        fields.push_back(content.substr(start));
        EXPECT_EQ(fields.size(), 6u) << content;
        if (fields.size() != 6)
            continue;
        rows.push_back({fields[0], fields[1], std::stod(fields[2]), std::stoll(fields[3]),
                        std::stod(fields[4]), std::stod(fields[5])});
    }
    return rows;
}

class CliExport : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        // Two meters over two nights in Madrid: the second meter's readings
        // cross local noon.
        const auto stored = OpenReadingStore(Db);
        TReadingStore& store = *stored;
        for (int i = 0; i < 4; ++i) {
            Readings.push_back(readingOf("127.0.0.1:10001", 3911,
                                         utc(2026, 12, 17, 21, 0) + minutes(5 * i),
                                         19.5 + i / 10.0));
            Readings.push_back(readingOf("/dev/ttyUSB0", 4001,
                                         utc(2026, 12, 18, 10, 50) + minutes(5 * i), 17.25 + i));
        }
        for (const TReading& reading : Readings)
            store.Add(reading);

        TSite site;
        site.Location = "Madrid - Casa de Campo";
        site.Latitude = 40.447;
        site.Longitude = -3.726;
        site.Elevation = 650;
        site.TimeZone = "Europe/Madrid";
        fs::create_directories(Config / "Velloran/Lumivar/1.3");
        SaveSite((Config / "Velloran/Lumivar/1.3/lumivar.ini").string(), site);
        // The formats the program writes under the C locale.
        setDateTimeFormats("%Y-%m-%d", "%H:%M:%S");
    }
    void TearDown() override { setDateTimeFormats(SavedDate, SavedTime); }

    TRunResult exportWith(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"export", "--db", Db});
        return runCli(args, {{"XDG_CONFIG_HOME", Config.string()}});
    }

    std::vector<TReading> readingsOf(const std::string& meter) const
    {
        std::vector<TReading> readings;
        for (const TReading& reading : Readings)
            if (reading.Meter == meter)
                readings.push_back(reading);
        return readings;
    }

    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    std::string Db = Store.name();
    fs::path Config = Dir.path() / "config";
    std::vector<TReading> Readings;
    std::string SavedDate = shortDateFormat();
    std::string SavedTime = longTimeFormat();
};

// The rows of a CSV text as RFC 4180 defines them: fields between commas,
// a field in double quotes may hold commas, line breaks and doubled double
// quotes; each record ends in CR LF.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            EXPECT_TRUE(c != '\n' && c != '\r' && c != '"')
                << "a bare line break or quote at " << i;
            field += c;
        }
    }
    EXPECT_TRUE(field.empty() && rows.back().empty()) << "the last record ends in CR LF";
    rows.pop_back();
    return rows;
}

// The CSV reads alike in a spreadsheet and a script, whatever the locale of
// the export: ISO dates, the UTC time of each reading in a column of its own,
// texts quoted as RFC 4180 says.
INSTANTIATE_TEST_SUITE_P(Stores, CliExport, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// An SQLite file as its user finds it on disk.
class CliExportFile : public CliExport {};

INSTANTIATE_TEST_SUITE_P(Stores, CliExportFile, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

TEST_P(CliExport, CsvHasIsoTimesAndQuotedTexts)
{
    // A meter that sent odd texts: a comma, double quotes, line breaks and an
    // escape sequence.
    TReading odd = readingOf("127.0.0.1:10003", 5005, utc(2026, 12, 17, 23, 30), 21.0);
    odd.Serial = "50,05";
    odd.Model = "say \"hi\"";
    odd.Feature = "line\r\nbreak";
    odd.Protocol = "\x1b[31m4";
    OpenReadingStore(Db)->Add(odd);

    const std::string csv = Dir.file("export.csv");
    const TRunResult result = exportWith({"--format", "csv", "--output", csv});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "");
    const std::string text = readWholeFile(csv);
    // The same bytes under a locale whose dates run in another era and order.
    const TRunResult thai =
        runCli({"export", "--db", Db, "--format", "csv"},
               {{"LC_ALL", "th_TH.UTF-8"}, {"XDG_CONFIG_HOME", Config.string()}});
    EXPECT_EQ(thai.Status, 0) << thai.Err;
    EXPECT_EQ(thai.Out, text);

    const auto rows = csvRows(text);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"Date/Time", "MPSAS", "NELM", "SerialNo", "Protocol",
                                        "Model", "Feature", "Temp(C)", "UTC"}));
    // Meter by meter, in time order.
    std::vector<TReading> expected = readingsOf("/dev/ttyUSB0");
    for (const TReading& reading : readingsOf("127.0.0.1:10001"))
        expected.push_back(reading);
    expected.push_back(odd);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string>& row = rows[i + 1];
        const TReading& reading = expected[i];
        ASSERT_EQ(row.size(), 9u);
        const std::string local = isoLocalText(reading.TimeUtc, 3600);
        EXPECT_EQ(row[0], local.substr(0, 10) + " " + local.substr(11, 8));
        EXPECT_EQ(std::stod(row[1]), reading.Brightness);
        EXPECT_EQ(row[2], formatFixed(reading.Nelm, 1));
        EXPECT_EQ(row[3], reading.Serial);
        EXPECT_EQ(row[4], reading.Protocol);
        EXPECT_EQ(row[5], reading.Model);
        EXPECT_EQ(row[6], reading.Feature);
        EXPECT_EQ(std::stod(row[7]), reading.Temperature);
        TUtcTime moment{};
        EXPECT_TRUE(isoTextToTime(row[8], moment)) << row[8];
        EXPECT_EQ(moment, reading.TimeUtc);
        EXPECT_EQ(row[8].back(), 'Z');
    }

    // Another export never writes over the file.
    // One line says so, without the usage.
    const TRunResult again = exportWith({"--format", "csv", "--output", csv});
    EXPECT_EQ(again.Status, 1);
    EXPECT_EQ(again.Err,
              "lumivar-cli: " + csv + " exists already: export does not overwrite files.\n");
}

TEST_P(CliExport, JsonLinesOfAMeterAndASpan)
{
    struct Case {
        std::vector<std::string> Args;
        std::size_t Count;
    };
    const std::vector<Case> cases = {
        {{}, 8},
        {{"--meter", "127.0.0.1:10001"}, 4},
        {{"--meter", "00004001"}, 4},
        {{"--meter", "4001", "--meter", "127.0.0.1:10001"}, 8},
        {{"--meter", "127.0.0.1:10001", "--meter", "3911", "--meter", "00003911"}, 4},
        {{"--meter", "127.0.0.1:10002"}, 0},
        {{"--from", "2026-12-17T21:05Z", "--to", "2026-12-17T22:15+01:00"}, 2},
        {{"--from", "2026-12-18"}, 4},
        {{"--to", "2026-12-18T11:00:00.000Z"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        std::vector<std::string> args = {"--format", "jsonl"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRunResult result = exportWith(args);
        EXPECT_EQ(result.Status, 0) << result.Err;
        const std::vector<std::string> lines = linesOf(result.Out);
        EXPECT_EQ(lines.size(), c.Count) << result.Out;
        std::set<std::string> sent;
        for (const TReading& reading : Readings)
            sent.insert(ReadingJsonText(reading));
        for (const std::string& line : lines)
            EXPECT_EQ(sent.count(line), 1u) << line;
    }
}

// A meter named twice, by its address and by its serial number, is exported
// once, in every format: as if it were named once.
TEST_P(CliExport, AMeterNamedTwiceIsExportedOnce)
{
    for (const std::string format : {"csv", "jsonl", "skyglow"}) {
        SCOPED_TRACE(format);
        const auto exported = [&](const std::string& name, const std::vector<std::string>& meters) {
            const fs::path output = Dir.path() / (format + "-" + name);
            std::vector<std::string> args = {"--format", format, "--output", output.string()};
            args.insert(args.end(), meters.begin(), meters.end());
            const TRunResult result = exportWith(args);
            EXPECT_EQ(result.Status, 0) << result.Err;
            if (format != "skyglow")
                return readWholeFile(output);
            std::string files;
            for (const std::string& path : linesOf(result.Out))
                files += fs::path(path).filename().string() + "\n" + readWholeFile(path);
            return files;
        };
        const std::string once = exported("once", {"--meter", "127.0.0.1:10001"});
        EXPECT_NE(once.find("19.8"), std::string::npos) << once;
        EXPECT_EQ(exported("twice", {"--meter", "127.0.0.1:10001", "--meter", "00003911"}), once);
        EXPECT_EQ(exported("thrice",
                           {"--meter", "3911", "--meter", "127.0.0.1:10001", "--meter", "3911"}),
                  once);
    }
}

TEST_P(CliExport, SkyglowFilesANightEachReadBackEqual)
{
    const fs::path folder = Dir.path() / "nights";
    const TRunResult result = exportWith({"--format", "skyglow", "--output", folder.string()});
    EXPECT_EQ(result.Status, 0) << result.Err;

    // The Ethernet meter's evening is one night; the serial meter's morning
    // readings cross local noon into the next.
    const std::vector<std::string> files = {(folder / "20261217_120000_SQM-LE-3911.dat").string(),
                                            (folder / "20261217_120000_SQM-LU-4001.dat").string(),
                                            (folder / "20261218_120000_SQM-LU-4001.dat").string()};
    EXPECT_EQ(linesOf(result.Out), files);
    std::vector<TSkyglowRow> rows;
    for (const std::string& file : files) {
        std::map<std::string, std::string> header;
        const std::vector<TSkyglowRow> fileRows = skyglowRows(readWholeFile(file), header);
        EXPECT_EQ(header.at("Location name"), "Madrid - Casa de Campo") << file;
        EXPECT_EQ(header.at("SQM readout test cx"),
                  "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C");
        rows.insert(rows.end(), fileRows.begin(), fileRows.end());
    }
    std::vector<TReading> expected = readingsOf("127.0.0.1:10001");
    for (const TReading& reading : readingsOf("/dev/ttyUSB0"))
        expected.push_back(reading);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string utcText = isoUtcText(expected[i].TimeUtc);
        EXPECT_EQ(rows[i].Utc, utcText.substr(0, utcText.size() - 1));
        const std::string localText = isoLocalText(expected[i].TimeUtc, 3600);
        EXPECT_EQ(rows[i].Local, localText.substr(0, localText.size() - 6));
        EXPECT_EQ(rows[i].Temperature, expected[i].Temperature);
        EXPECT_EQ(rows[i].Counts, expected[i].Counts);
        EXPECT_EQ(rows[i].Frequency, expected[i].FrequencyHz);
        EXPECT_EQ(rows[i].Brightness, expected[i].Brightness);
    }

    // Files already there are never written over: nothing is written then.
    const auto before = readWholeFile(files[1]);
    const TRunResult again = exportWith({"--format", "skyglow", "--output", folder.string()});
    EXPECT_EQ(again.Status, 1);
    EXPECT_EQ(linesOf(again.Err).size(), 1u) << again.Err;
    EXPECT_NE(again.Err.find(" exists already: export does not overwrite files.\n"),
              std::string::npos)
        << again.Err;
    EXPECT_EQ(readWholeFile(files[1]), before);
}

// lumivar-cli run by a user who may only read: "nobody" when the tests run
// as root (who may write anything), else the user who runs them.
TRunResult runAsReader(const std::vector<std::string>& args)
{
    std::vector<std::string> all;
    if (::geteuid() == 0)
        all = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    all.push_back(CliPath);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all, {{"LC_ALL", "C"}, {"TZ", "UTC"}, {"XDG_CONFIG_HOME", "/nonexistent"}});
}

std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A store whose file and folder its user may only read is exported where it
// lies, with no logger running and with one writing at the same time; and an
// export, of such a store or of one's own, leaves no -wal or -shm file
// behind that was not there.
TEST_P(CliExportFile, AStoreItsUserMayOnlyRead)
{
    // An export of one's own store, nothing else open.
    EXPECT_EQ(exportWith({"--format", "jsonl"}).Status, 0);
    EXPECT_EQ(filesIn(Dir.path()), (std::set<std::string>{"config", "readings.db"}));

    // The copy a logger's unit leaves readable by others.
    const fs::path folder = Dir.path() / "readonly";
    fs::create_directory(folder);
    const std::string db = (folder / "station.db").string();
    fs::copy_file(Db, db);
    ::chmod(Dir.path().c_str(), 0755);
    ::chmod(db.c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
    const std::vector<std::string> args = {"export", "--db", db, "--format", "jsonl"};
    TRunResult result = runAsReader(args);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(linesOf(result.Out).size(), Readings.size());
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"station.db"}));

    if (::geteuid() != 0)
        GTEST_SKIP() << "a logger that writes a file its reader may only read needs root";
    {
        // A logger of another user writes while the reader exports: what it
        // wrote last waits in its -wal file, which the export reads too.
        TSqliteStore logger(db);
        logger.Add(readingOf("127.0.0.1:10001", 3911, utc(2026, 12, 18, 3, 0), 21.25));
        ASSERT_TRUE(fs::exists(db + "-wal"));
        const auto before = filesIn(folder);
        result = runAsReader(args);
        EXPECT_EQ(result.Status, 0) << result.Err;
        EXPECT_EQ(linesOf(result.Out).size(), Readings.size() + 1);
        EXPECT_NE(result.Out.find("21.25"), std::string::npos);
        EXPECT_EQ(filesIn(folder), before);
    }
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"station.db"}));
}

TEST_P(CliExport, ArgumentsThatMakeNoExport)
{
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {{"--format", "xml"}, 2, "--format"},
        {{}, 2, "--format is required"},
        {{"--format", "skyglow"},
         2,
         "--format skyglow needs --output FOLDER: a file a night goes there."},
        {{"--format", "csv", "--moon-columns"}, 2, "--moon-columns is for --format skyglow."},
        {{"--format", "csv", "--from", "2026-12-17T21:00"},
         2,
         "--from needs a time such as 2026-12-17T21:00Z, 2026-12-17T22:00+01:00 or a date, "
         "2026-12-17; not '2026-12-17T21:00'."},
        {{"--format", "csv", "--from", "2026-12-18", "--to", "2026-12-17"},
         2,
         "--from must come before --to."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        const TRunResult result = exportWith(c.Args);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_NE(result.Err.find(c.Expected), std::string::npos) << result.Err;
    }
    // A store that is not there is named.
    const std::string none = GetParam() == StoreKind::Postgres ? Db + "_none" : Dir.file("none.db");
    const TRunResult missing = runCli({"export", "--db", none, "--format", "csv"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(
        missing.Err.find(GetParam() == StoreKind::Postgres ? PostgresStoreIdentity(none) : none),
        std::string::npos)
        << missing.Err;
}

} // namespace
