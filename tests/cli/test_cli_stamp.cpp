// lumivar-cli stamp: images made through CFITSIO stamped from a readings
// store by the real program, read back through CFITSIO (and astropy where
// it is installed).
#include "lumivar/Version.h"
#include "output/ReadingStore.h"
#include "platform/Conversions.h"
#include "tests/cli/CliTest.h"
#include "tests/support/FitsFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStores.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The first reading's time, 20:00 UTC. A reading's number is its distance from here in steps of 5
// minutes: 21:00 is number 12.
const TUtcTime Evening = TUtcTime(sys_days(year(2026) / 12 / 17)) + hours(20);

// Without an exposure the middle of the image is DATE-OBS itself; with one it is half the exposure
// later. With checksum set, the image must still have valid checksums after stamping.
TFitsImageFields imageAt(const std::string& dateObs, std::optional<double> exposure = {},
                         bool checksum = false)
{
    TFitsImageFields image;
    image.DateObs = dateObs;
    image.ExposureSeconds = exposure;
    image.Checksum = checksum;
    return image;
}

class CliStamp : public testing::TestWithParam<StoreKind> {
protected:
    // Runs before each test and leaves 37 readings, from 18.00 to 18.36. The one of 21:00 is
    // number 12 and therefore 18.12, which the tests look for.
    void SetUp() override
    {
        // A reading every 5 minutes from 20:00 to 23:00 UTC, each 0.01
        // darker than the one before: the value tells which reading it is.
        const auto store = OpenReadingStore(Db);
        std::vector<TReading> readings;
        for (int i = 0; i <= 36; ++i)
            readings.push_back(
                storedReading("127.0.0.50", 3911, Evening + minutes(5 * i), 18 + i / 100.0));
        store->Add(readings);
    }

    // The same times as the first meter's but 2 magnitudes darker, so the value tells the meter
    // too: at 21:00 this one has 20.12 and the other 18.12.
    void addSecondMeter()
    {
        const auto store = OpenReadingStore(Db);
        std::vector<TReading> readings;
        for (int i = 0; i <= 36; ++i)
            readings.push_back(
                storedReading("/dev/ttyUSB0", 4242, Evening + minutes(5 * i), 20 + i / 100.0));
        store->Add(readings);
    }

    // Called again with the same name it starts from an unstamped image, which the loop over
    // --max-gap relies on.
    std::string image(const std::string& name, const TFitsImageFields& fields)
    {
        const std::string path = Dir.file(name);
        writeFitsImage(path, fields);
        return path;
    }

    // Takes the arguments by value and puts the command and the store before them, so the tests
    // give just what differs.
    TRunResult stamp(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"stamp", "--db", Db});
        return runCli(args);
    }

    // Members are initialised in the order of declaration: the folder and the name below are taken
    // from the store, so it has to stand first.
    TestStore Store{GetParam()};
    const TempDir& Dir = Store.dir();
    const std::string Db = Store.name();
};

// Each test of CliStamp runs once for each kind of store, with the kind in the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, CliStamp, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& kind) { return storeKindName(kind.param); });

// How images are stamped whatever the store: once, with an SQLite store.
class CliStampImages : public CliStamp {};

// A derived fixture does not run its base's tests again: just those declared with CliStampImages
// belong to it.
INSTANTIATE_TEST_SUITE_P(Stores, CliStampImages, testing::Values(StoreKind::Sqlite),
                         [](const auto& kind) { return storeKindName(kind.param); });

// A missing key becomes the text "(none)", so a comparison fails with a readable message, and a
// test can also expect the key to be absent.
std::string value(const std::string& path, const std::string& key)
{
    const auto found = fitsKey(path, key);
    return found ? found->Value : "(none)";
}

TEST_P(CliStamp, EachImageItsNearestReadingTheOthersNamed)
{
    // The middles: 21:02, 22:04, 22:33:30; then one of the next morning.
    const std::string first = image("m31_001.fits", imageAt("2026-12-17T21:01:00", 120));
    // No exposure, so the middle is 22:04 itself. The reading of 22:05 is 1 minute away and that
    // of 22:00 is 4, which gives number 25, or 18.25.
    const std::string second = image("m31_002.fits", imageAt("2026-12-17T22:04:00"));
    // Starts at 22:31 and lasts 300 s, so the middle is 22:33:30. The reading of 22:35 is 90 s
    // away and that of 22:30 is 210 s, hence 18.31; from the start alone, 22:30 would have been
    // nearer.
    const std::string checked = image("m31_003.fits", imageAt("2026-12-17T22:31:00", 300, true));
    const std::string late = image("flat_001.fits", imageAt("2026-12-18T05:00:00", 2));
    const std::string broken = Dir.file("broken.fits");
    writeWholeFile(broken, "not an image");
    // Taken before stamping, like the data below, to compare with afterwards.
    const std::string lateBefore = readWholeFile(late);
    // In the order of the stamped list further down, which finds each image's data by its index.
    std::vector<std::string> data;
    for (const std::string& path : {first, second, checked})
        data.push_back(fitsBytesAfterHeader(path));

    // The two images that fail stand between the good ones: a failure must not keep the later
    // images from being stamped.
    const TRunResult run = stamp({first, late, second, broken, checked});

    // The status is 1 although three images were stamped: a single failure is enough.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(
        run.Out,
        first + ": 18.12 mag/arcsec\xc2\xb2 at 2026-12-17T21:00:00.000Z, meter 00003911\n" +
            second + ": 18.25 mag/arcsec\xc2\xb2 at 2026-12-17T22:05:00.000Z, meter 00003911\n" +
            checked + ": 18.31 mag/arcsec\xc2\xb2 at 2026-12-17T22:35:00.000Z, meter 00003911\n");
    const std::vector<std::string> errors = linesOf(run.Err);
    ASSERT_EQ(errors.size(), 2u) << run.Err;
    // 10m is the default limit, as no --max-gap was given. The middle is one second after the
    // start, half of the 2 s exposure.
    EXPECT_EQ(errors[0], "lumivar-cli: " + late +
                             ": no reading within 10m of the exposure's middle, "
                             "2026-12-18T05:00:01.000Z; left as it is.");
    // Only the beginning is compared; the reason that follows is not fixed here.
    EXPECT_EQ(errors[1].rfind("lumivar-cli: Could not read " + broken + " as a FITS file: ", 0), 0u)
        << errors[1];

    // SQMDATE has no "Z" at its end, unlike the time in the printed line.
    const struct {
        std::string Path;
        const char* Brightness;
        const char* Date;
    } stamped[] = {{first, "18.12", "2026-12-17T21:00:00.000"},
                   {second, "18.25", "2026-12-17T22:05:00.000"},
                   {checked, "18.31", "2026-12-17T22:35:00.000"}};
    for (std::size_t i = 0; i < std::size(stamped); ++i) {
        const std::string& path = stamped[i].Path;
        EXPECT_EQ(value(path, "SQM"), stamped[i].Brightness) << path;
        EXPECT_EQ(value(path, "AOCSKYQU"), stamped[i].Brightness) << path;
        EXPECT_EQ(value(path, "SQMTEMP"), "-2.7") << path;
        EXPECT_EQ(value(path, "SQMDATE"), stamped[i].Date) << path;
        // The whole list is compared, so a second HISTORY card would fail as well.
        EXPECT_EQ(fitsCards(path, "HISTORY"),
                  std::vector<std::string>{"Sky brightness from meter 00003911, lumivar-cli " +
                                           std::string(LumivarVersion)})
            << path;
        // EXPECT_TRUE with == keeps a failure from printing the images' bytes.
        EXPECT_TRUE(fitsBytesAfterHeader(path) == data[i]) << path << ": the data were changed";
    }
    // The stamp adds keys to the header, so the checksums have to be computed again or they would
    // no longer match.
    EXPECT_TRUE(fitsChecksumsValid(checked));
    EXPECT_TRUE(readWholeFile(late) == lateBefore) << "the image without a reading was changed";
    EXPECT_EQ(readWholeFile(broken), "not an image");
}

TEST_P(CliStampImages, MaxGapIsHowFarAReadingMayBe)
{
    // The middle is 22:02: the nearest reading, of 22:00, is 2 minutes away.
    const struct {
        // Empty for the default limit, otherwise the option and its value.
        std::vector<std::string> Options;
        int Status;
        // The value 18.24 is the reading of 22:00, number 24. The limit is inclusive: 2m accepts a
        // reading exactly 120 s away, 119.5s refuses it, and 1h still takes the nearest one.
        const char* Brightness;
    } cases[] = {
        {{}, 0, "18.24"},
        {{"--max-gap", "2m"}, 0, "18.24"},
        {{"--max-gap", "1h"}, 0, "18.24"},
        {{"--max-gap", "90s"}, 1, "(none)"},
        {{"--max-gap", "119.5s"}, 1, "(none)"},
    };
    for (const auto& each : cases) {
        // Written anew on each pass, so a stamp of an earlier case cannot pass for one of this
        // case.
        const std::string path = image("light.fits", imageAt("2026-12-17T22:01:00", 120));
        std::vector<std::string> args = each.Options;
        args.push_back(path);
        const TRunResult run = stamp(args);
        // The option's value also appears in the expected message. The word "default" does not, as
        // that case succeeds.
        const std::string options = each.Options.empty() ? "default" : each.Options[1];
        EXPECT_EQ(run.Status, each.Status) << options << ": " << run.Err;
        EXPECT_EQ(value(path, "SQM"), each.Brightness) << options;
        if (each.Status == 1) {
            EXPECT_EQ(run.Err, "lumivar-cli: " + path + ": no reading within " + options +
                                   " of the exposure's middle, 2026-12-17T22:02:00.000Z; left "
                                   "as it is.\n");
        }
    }
}

TEST_P(CliStamp, SeveralMetersNeedMeter)
{
    addSecondMeter();
    const std::string path = image("light.fits", imageAt("2026-12-17T21:00:00"));
    const std::string before = readWholeFile(path);

    // With two meters in the store and no --meter the command refuses and leaves the image
    // untouched, rather than take the nearest reading of either.
    const TRunResult refused = stamp({path});
    EXPECT_EQ(refused.Status, 2);
    // at(0) throws when there is no error line, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(linesOf(refused.Err).at(0),
              "lumivar-cli: The store holds the readings of several meters (/dev/ttyUSB0, "
              "127.0.0.50): choose one with --meter.");
    EXPECT_TRUE(readWholeFile(path) == before);

    // A meter can be named by its serial number, without leading zeros here and with them below,
    // or by its address.
    for (const std::string meter : {"4242", "/dev/ttyUSB0"}) {
        const TRunResult run = stamp({"--meter", meter, path});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(value(path, "SQM"), "20.12") << meter;
    }
    const TRunResult other = stamp({"--meter", "00003911", path});
    EXPECT_EQ(other.Status, 0) << other.Err;
    EXPECT_EQ(value(path, "SQM"), "18.12");
    // This is the third stamp on one image: the keys and the HISTORY card are replaced, not added
    // again.
    EXPECT_EQ(fitsCards(path, "SQM").size(), 1u);
    EXPECT_EQ(fitsCards(path, "HISTORY").size(), 1u);
}

TEST_P(CliStampImages, ArgumentsThatMakeNoCommand)
{
    const std::string path = image("light.fits", imageAt("2026-12-17T21:00:00"));
    // The full first line of the error is compared, and the three cases fail before an image is
    // changed, which the check after the loop confirms.
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--max-gap", "10", path},
         "lumivar-cli: --max-gap: '10' has no unit: give a number with s, m or h, such as 30s, "
         "5m or 1h."},
        {{"--max-gap", "0s", path}, "lumivar-cli: --max-gap: The period must be at least 1s."},
        {{}, "lumivar-cli: IMAGE is required"},
    };
    for (const auto& each : cases) {
        const TRunResult run = stamp(each.Args);
        EXPECT_EQ(run.Status, 2) << each.Message;
        EXPECT_EQ(linesOf(run.Err).at(0), each.Message);
    }
    EXPECT_EQ(value(path, "SQM"), "(none)");
}

TEST_P(CliStampImages, AstropyReadsTheStampedImageAndItsChecksum)
{
    // The system's own interpreter, since that is the one Debian's package is installed for.
    const std::string python = "/usr/bin/python3";
    // Tries the import first, so a machine without astropy skips the test instead of failing it.
    if (runProgram({python, "-c", "import astropy.io.fits"}).Status != 0)
        GTEST_SKIP() << "Debian's python3-astropy is not installed";
    // With checksums, as there would otherwise be nothing for astropy to verify.
    const std::string path = image("light.fits", imageAt("2026-12-17T21:01:00", 120, true));
    ASSERT_EQ(stamp({path}).Status, 0);
    // A checksum that does not match is a warning to astropy: made an error.
    const TRunResult read = runProgram(
        {python, "-c",
         "import sys, warnings\n"
         "from astropy.io import fits\n"
         "warnings.simplefilter('error')\n"
         "with fits.open(sys.argv[1], checksum=True) as image:\n"
         "    header = image[0].header\n"
         "    print(header['SQM'], header['AOCSKYQU'], header['SQMTEMP'], header['SQMDATE'])\n"
         "    print(image[0].data.shape, image[0].data.dtype.kind)\n",
         path});
    EXPECT_EQ(read.Status, 0) << read.Err;
    // The numpy shape gives the rows first, so 16 rows of 24 pixels, and "i" stands for signed
    // integers: the pixel type is still what it was.
    EXPECT_EQ(read.Out, "18.12 18.12 -2.7 2026-12-17T21:00:00.000\n(16, 24) i\n");
}

} // namespace
