// lumivar-cli plot from a readings store of the simulator's cloudy nights:
// each picture written as a PNG file of the size asked for, night vision in
// reds only, and the arguments that make no picture.
#include "nights/Pictures.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "tests/cli/CliTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"
#include "tests/support/UtcTime.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono;

// Three nights at Madrid, one reading every 5 minutes, of each meter named.
void makeStore(const std::string& path, const std::vector<std::string>& serials)
{
    // The same sky is used for each serial, so the meters of a store differ by serial number and
    // not by address or place.
    sqmsim::NightSky sky;
    sky.Latitude = 40.4168;
    sky.Longitude = -3.7038;
    sky.CloudShare = 0.3;
    sky.CloudPattern = 4;
    const auto store = OpenReadingStore(path);
    std::vector<TReading> readings;
    // From 12:00 on the 9th up to, but not including, 10:00 on the 12th is 70 hours, which gives
    // each serial 840 readings.
    for (const std::string& serial : serials)
        for (TUtcTime moment = utc(2026, 10, 9, 12); moment < utc(2026, 10, 12, 10);
             moment += minutes(5)) {
            const double unix = duration<double>(moment.time_since_epoch()).count();
            std::string brightness = formatFixed(sqmsim::noisySkyBrightness(sky, unix), 2);
            // The reply text holds the brightness in five characters, so a shorter one gets zeros
            // in front: "9.87" becomes "09.87".
            if (brightness.size() < 5)
                brightness.insert(0, 5 - brightness.size(), '0');
            TReading reading;
            reading.Meter = "127.0.0.1:10001";
            // The reading is filled from reply texts as a meter sends them, not field by field.
            // Frequency, counts, period and temperature are the same in each reading; brightness
            // and moment vary.
            SetReadingUnitInfo(reading, "i,00000004,00000003,00000057," + serial);
            SetReadingUnitData(
                reading, "r, " + brightness + "m,0000000004Hz,0000130978c,0000000.284s,-002.7C",
                moment);
            readings.push_back(reading);
        }
    store->Add(readings);
}

class CliPlot : public testing::TestWithParam<StoreKind> {
protected:
    // GoogleTest calls this once the fixture's members are built, so Db already names this test's
    // store.
    void SetUp() override { makeStore(Db, {"00003911"}); }

    TRunResult plot(const std::string& db, std::vector<std::string> args)
    {
        // The store, site and time zone go in front of the case's own arguments. A test about a
        // missing store or site has to call runCli itself.
        args.insert(args.begin(), {"plot", "--db", db, "--lat", "40.4168", "--lon", "-3.7038",
                                   "--tz", "Europe/Madrid"});
        return runCli(args);
    }

    // Store must stay the first member: Dir and Db are taken from it and Out from Dir, and members
    // are initialised in the order of their declaration.
    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    std::string Db = Store.name();
    std::string Out = Dir.file("picture.png");
};

INSTANTIATE_TEST_SUITE_P(Stores, CliPlot, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// What plot makes of its arguments whatever the store: once, with an SQLite
// store.
class CliPlotArguments : public CliPlot {};

INSTANTIATE_TEST_SUITE_P(Stores, CliPlotArguments, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

TEST_P(CliPlot, EachPictureAsAPngFile)
{
    struct TCase {
        std::vector<std::string> Args;
        int Width;
        int Height;
        bool NightVision;
    };
    // The second and fourth cases give no size, so they check the default of 1200 by 700.
    const std::vector<TCase> cases = {
        {{"--heatmap", "--width", "800", "--height", "500"}, 800, 500, false},
        {{"--histogram"}, 1200, 700, false},
        {{"--night", "2026-10-10", "--night-vision", "--width", "640", "--height", "400"},
         640,
         400,
         true},
        {{"--heatmap", "--night-vision", "--from", "2026-10-10", "--to", "2026-10-11"},
         1200,
         700,
         true},
    };
    for (const TCase& c : cases) {
        // Without this, a run that wrote nothing could pass on the picture left by the case before
        // it.
        std::filesystem::remove(Out);
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--output", Out});
        const TRunResult run = plot(Db, args);
        ASSERT_EQ(run.Status, 0) << c.Args[0] << ": " << run.Err;
        EXPECT_EQ(run.Err, "");
        const TPicture picture = ReadPng(Out);
        EXPECT_EQ(picture.Width, c.Width) << c.Args[0];
        EXPECT_EQ(picture.Height, c.Height) << c.Args[0];
        std::size_t coloured = 0;
        std::size_t greenOrBlue = 0;
        for (const std::uint32_t pixel : picture.Pixels) {
            // The mask drops the top byte, and pure white and pure black do not count as coloured.
            coloured += (pixel & 0xffffff) != 0xffffff && (pixel & 0xffffff) != 0 ? 1 : 0;
            // The low 16 bits hold green and blue, so a picture in reds leaves them zero in each
            // pixel.
            greenOrBlue += (pixel & 0xffff) != 0 ? 1 : 0;
        }
        // More than a twentieth must be coloured, which rules out a blank picture: over 20000 of
        // the 400000 pixels at 800 by 500.
        EXPECT_GT(coloured, picture.Pixels.size() / 20) << c.Args[0];
        if (c.NightVision)
            EXPECT_EQ(greenOrBlue, 0u) << c.Args[0];
        else
            EXPECT_GT(greenOrBlue, 0u) << c.Args[0];
    }
}

TEST_P(CliPlot, SeveralMetersNeedOneChosen)
{
    const std::string two = Store.another();
    makeStore(two, {"00003911", "00004242"});
    const TRunResult both = plot(two, {"--histogram", "--output", Out});
    EXPECT_EQ(both.Status, 2);
    // The message has to list the serials to choose from as well as the option that chooses.
    EXPECT_NE(both.Err.find("00003911, 00004242"), std::string::npos) << both.Err;
    EXPECT_NE(both.Err.find("--meter"), std::string::npos) << both.Err;
    EXPECT_FALSE(std::filesystem::exists(Out));

    // The serial is given without its leading zeros and must still find 00004242.
    const TRunResult one = plot(two, {"--histogram", "--meter", "4242", "--output", Out});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(ReadPng(Out).Width, 1200);
}

TEST_P(CliPlotArguments, ArgumentsThatMakeNoPicture)
{
    struct TCase {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<TCase> cases = {
        {{"--output", Out}, "one of --heatmap, --histogram and --night"},
        {{"--heatmap", "--histogram", "--output", Out}, "one of --heatmap"},
        {{"--heatmap"}, "--output"},
        {{"--night", "2026-02-30", "--output", Out}, "--night takes an evening's date"},
        {{"--heatmap", "--output", Out, "--width", "50"}, "--width"},
        {{"--heatmap", "--output", Out, "--from", "2026-10-12", "--to", "2026-10-10"},
         "--from must not come after --to"},
        {{"--heatmap", "--output", Out, "--meter", "1", "--meter", "2"}, "one meter"},
    };
    for (const TCase& c : cases) {
        const TRunResult run = plot(Db, c.Args);
        EXPECT_EQ(run.Status, 2) << c.Says;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    }
    // These two go past plot(), which would add the very arguments that must be missing here.
    EXPECT_EQ(runCli({"plot", "--heatmap", "--output", Out}).Status, 2);             // no source
    EXPECT_EQ(runCli({"plot", "--db", Db, "--heatmap", "--output", Out}).Status, 2); // no site
    // One check covers all the runs above, as they share Out and none of them may write it.
    EXPECT_FALSE(std::filesystem::exists(Out));

    // A file that cannot be written: named in the message.
    const std::string nowhere = Dir.file("no folder/picture.png");
    const TRunResult unwritable = plot(Db, {"--heatmap", "--output", nowhere});
    // The arguments are right and the writing fails, so the status is 1 and not the 2 of a usage
    // error.
    EXPECT_EQ(unwritable.Status, 1);
    EXPECT_NE(unwritable.Err.find(nowhere), std::string::npos) << unwritable.Err;
}

} // namespace
