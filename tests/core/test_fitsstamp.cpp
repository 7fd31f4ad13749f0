// The sky's brightness written into FITS headers: the exposure's time read
// from the header, the keys read back through CFITSIO, the data and the
// checksums as they must stay.
#include "output/FitsStamp.h"
#include "platform/DateTime.h"
#include "tests/support/FitsFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TUtcTime utcOfText(const std::string& text)
{
    TUtcTime moment{};
    EXPECT_TRUE(isoTextToTime(text, moment)) << text;
    return moment;
}

TSkyStamp stampOf(double brightness, double temperature, const std::string& time)
{
    return {brightness, temperature, utcOfText(time), "from meter 00003911, lumivar-cli test"};
}

struct TExposureCase {
    const char* Name;
    TFitsImageFields Fields;
    const char* Start;
    std::optional<double> Exposure;
    const char* Middle;
};

class FitsExposure : public testing::TestWithParam<TExposureCase> {};

TEST_P(FitsExposure, MiddleOfTheExposureFromTheHeader)
{
    const TempDir dir;
    const std::string path = dir.file("image.fits");
    writeFitsImage(path, GetParam().Fields);
    const TFitsExposure exposure = ReadFitsExposure(path);
    EXPECT_EQ(isoUtcText(exposure.Start), GetParam().Start);
    EXPECT_EQ(exposure.ExposureSeconds, GetParam().Exposure);
    EXPECT_EQ(isoUtcText(exposure.Middle), GetParam().Middle);
}

TFitsImageFields imageFields(std::optional<std::string> dateObs, std::optional<std::string> timeObs,
                             std::optional<double> exposure)
{
    TFitsImageFields image;
    image.DateObs = std::move(dateObs);
    image.TimeObs = std::move(timeObs);
    image.ExposureSeconds = exposure;
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FitsExposure,
    testing::Values(TExposureCase{"WithExposure", imageFields("2026-12-17T21:00:00", {}, 300),
                                  "2026-12-17T21:00:00.000Z", 300, "2026-12-17T21:02:30.000Z"},
                    TExposureCase{"Fraction", imageFields("2026-12-17T23:59:59.250", {}, 1.5),
                                  "2026-12-17T23:59:59.250Z", 1.5, "2026-12-18T00:00:00.000Z"},
                    TExposureCase{"WithoutExposure", imageFields("2026-12-17T21:00:00.125", {}, {}),
                                  "2026-12-17T21:00:00.125Z", std::nullopt,
                                  "2026-12-17T21:00:00.125Z"},
                    TExposureCase{"OldDateWithTimeObs", imageFields("17/12/96", "21:00:00", 60),
                                  "1996-12-17T21:00:00.000Z", 60, "1996-12-17T21:00:30.000Z"},
                    TExposureCase{"DateWithTimeObs", imageFields("2026-12-17", "04:30:10.5", {}),
                                  "2026-12-17T04:30:10.500Z", std::nullopt,
                                  "2026-12-17T04:30:10.500Z"}),
    [](const auto& item) { return item.param.Name; });

struct TBadHeaderCase {
    const char* Name;
    TFitsImageFields Fields;
    const char* Message; // after the file's path
};

class FitsExposureRefused : public testing::TestWithParam<TBadHeaderCase> {};

TEST_P(FitsExposureRefused, SaysWhatIsWrongAndNamesTheFile)
{
    const TempDir dir;
    const std::string path = dir.file("image.fits");
    writeFitsImage(path, GetParam().Fields);
    try {
        ReadFitsExposure(path);
        FAIL() << "no error";
    } catch (const EFitsStamp& error) {
        EXPECT_EQ(error.Message(), path + GetParam().Message);
    }
}

TFitsImageFields exposureText(const std::string& text)
{
    TFitsImageFields image;
    image.ExposureText = text;
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FitsExposureRefused,
    testing::Values(
        TBadHeaderCase{"NoDateObs", imageFields({}, {}, 30),
                       " has no DATE-OBS: when it was taken is not known."},
        TBadHeaderCase{"NotADate", imageFields("last night", {}, 30),
                       ": DATE-OBS 'last night' is not a date such as 2026-12-17T21:05:07."},
        TBadHeaderCase{"DateWithoutTime", imageFields("2026-12-17", {}, 30),
                       ": DATE-OBS '2026-12-17' has no time of day, and there is no TIME-OBS."},
        TBadHeaderCase{"BadTimeObs", imageFields("17/12/96", "9 pm", {}),
                       ": TIME-OBS '9 pm' is not a time of day such as 21:05:07."},
        TBadHeaderCase{"ExposureNotANumber", exposureText("long"),
                       ": EXPTIME is not a time of exposure in seconds."},
        TBadHeaderCase{"NegativeExposure", imageFields("2026-12-17T21:00:00", {}, -5),
                       ": EXPTIME is not a time of exposure in seconds."}),
    [](const auto& item) { return item.param.Name; });

TEST(FitsStampUnreadable, NamesTheFileAndLeavesItAsItIs)
{
    const TempDir dir;
    const std::string text = dir.file("notes.fits");
    writeWholeFile(text, "SIMPLE  = this is a text file, not an image\n");
    const std::string truncated = dir.file("truncated.fits");
    writeFitsImage(truncated);
    writeWholeFile(truncated, readWholeFile(truncated).substr(0, 1000));
    const std::string missing = dir.file("missing.fits");
    for (const std::string& path : {text, truncated, missing}) {
        const std::string before = readWholeFile(path);
        for (const bool stamp : {false, true}) {
            try {
                if (stamp)
                    StampFits(path, stampOf(21.5, 3.5, "2026-12-17T21:00:00Z"));
                else
                    ReadFitsExposure(path);
                ADD_FAILURE() << path << " was read";
            } catch (const EFitsStamp& error) {
                EXPECT_EQ(error.Message().rfind("Could not read " + path + " as a FITS file: ", 0),
                          0u)
                    << error.Message();
            }
        }
        EXPECT_TRUE(readWholeFile(path) == before) << path << " was changed";
        EXPECT_EQ(fs::exists(path), path != missing);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "nothing left beside the files";
}

struct TStampCase {
    const char* Name;
    bool Checksum;
    bool FullHeader; // the header must grow: the image is stamped in a copy
    bool Extension;
};

class FitsStamp : public testing::TestWithParam<TStampCase> {};

TEST_P(FitsStamp, KeysWrittenDataAndChecksumsKept)
{
    const TempDir dir;
    const std::string path = dir.file("light_0001.fits");
    TFitsImageFields image;
    image.ExposureSeconds = 120;
    image.Checksum = GetParam().Checksum;
    image.FullHeader = GetParam().FullHeader;
    image.Extension = GetParam().Extension;
    image.History = {"Calibrated by the capture program"};
    writeFitsImage(path, image);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string data = fitsBytesAfterHeader(path);
    const std::size_t sizeBefore = fs::file_size(path);

    StampFits(path, stampOf(21.347, -2.66, "2026-12-17T21:00:05.120Z"));

    const auto sqm = fitsKey(path, "SQM");
    ASSERT_TRUE(sqm);
    EXPECT_EQ(sqm->Value, "21.35");
    EXPECT_EQ(sqm->Comment, "[mag/arcsec^2] Sky brightness at the zenith");
    const auto quality = fitsKey(path, "AOCSKYQU");
    ASSERT_TRUE(quality);
    EXPECT_EQ(quality->Value, "21.35");
    EXPECT_EQ(quality->Comment, "[mag/arcsec^2] Sky quality");
    const auto temperature = fitsKey(path, "SQMTEMP");
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->Value, "-2.7");
    EXPECT_EQ(temperature->Comment, "[degC] Temperature of the sky meter");
    const auto date = fitsKey(path, "SQMDATE");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->Value, "2026-12-17T21:00:05.120");
    EXPECT_EQ(date->Comment, "[UTC] Time of the sky brightness reading");
    const std::vector<std::string> history = fitsCards(path, "HISTORY");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], "Calibrated by the capture program");
    EXPECT_EQ(history[1], "Sky brightness from meter 00003911, lumivar-cli test");
    EXPECT_EQ(fitsKey(path, "EXPTIME")->Value, "120.000");

    EXPECT_TRUE(fitsBytesAfterHeader(path) == data) << "the data were changed";
    EXPECT_EQ(fs::file_size(path), sizeBefore + (GetParam().FullHeader ? 2880u : 0u));
    if (GetParam().Checksum)
        EXPECT_TRUE(fitsChecksumsValid(path));
    else
        EXPECT_FALSE(fitsKey(path, "CHECKSUM"));
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no copy left beside the image";
}

INSTANTIATE_TEST_SUITE_P(Images, FitsStamp,
                         testing::Values(TStampCase{"Plain", false, false, false},
                                         TStampCase{"Checksum", true, false, false},
                                         TStampCase{"FullHeader", false, true, false},
                                         TStampCase{"FullHeaderChecksum", true, true, true},
                                         TStampCase{"Extension", true, false, true}),
                         [](const auto& item) { return item.param.Name; });

TEST(FitsStampReadOnly, SaysTheImageCannotBeWritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any file";
    const TempDir dir;
    const std::string path = dir.file("image.fits");
    writeFitsImage(path);
    fs::permissions(path, fs::perms::owner_read);
    try {
        StampFits(path, stampOf(21.5, 3.5, "2026-12-17T21:00:00Z"));
        FAIL() << "stamped";
    } catch (const EFitsStamp& error) {
        EXPECT_EQ(error.Message(), "Could not write " + path + ": Permission denied.");
    }
    EXPECT_FALSE(fitsKey(path, "SQM"));
}

TEST(FitsStampAgain, ReplacesTheValuesWithoutSecondKeys)
{
    const TempDir dir;
    for (const bool fullHeader : {false, true}) {
        const std::string path = dir.file(fullHeader ? "full.fits" : "image.fits");
        TFitsImageFields image;
        image.Checksum = true;
        image.FullHeader = fullHeader;
        image.History = {"Dark subtracted"};
        writeFitsImage(path, image);
        const std::string data = fitsBytesAfterHeader(path);

        StampFits(path, stampOf(19.1, 10, "2026-12-17T20:58:00Z"));
        const std::size_t stampedSize = fs::file_size(path);
        StampFits(path, stampOf(21.05, 4.26, "2026-12-17T21:03:00Z"));

        for (const char* key : {"SQM", "AOCSKYQU", "SQMTEMP", "SQMDATE"})
            EXPECT_EQ(fitsCards(path, key).size(), 1u) << key;
        EXPECT_EQ(fitsKey(path, "SQM")->Value, "21.05");
        EXPECT_EQ(fitsKey(path, "AOCSKYQU")->Value, "21.05");
        EXPECT_EQ(fitsKey(path, "SQMTEMP")->Value, "4.3");
        EXPECT_EQ(fitsKey(path, "SQMDATE")->Value, "2026-12-17T21:03:00.000");
        EXPECT_EQ(fitsCards(path, "HISTORY"),
                  (std::vector<std::string>{
                      "Dark subtracted", "Sky brightness from meter 00003911, lumivar-cli test"}));
        EXPECT_EQ(fs::file_size(path), stampedSize) << "the second stamp needed no more room";
        EXPECT_TRUE(fitsBytesAfterHeader(path) == data) << "the data were changed";
        EXPECT_TRUE(fitsChecksumsValid(path));
    }
}

TEST(FitsStampDamaged, AnImageThatFailsItsChecksumIsLeftAsItIs)
{
    const TempDir dir;
    const std::string path = dir.file("image.fits");
    TFitsImageFields image;
    image.Checksum = true;
    writeFitsImage(path, image);
    // One bit of a pixel flipped after the checksum was made.
    std::string bytes = readWholeFile(path);
    bytes[bytes.size() - fitsBytesAfterHeader(path).size() + 100] ^= 0x10;
    writeWholeFile(path, bytes);
    try {
        StampFits(path, stampOf(21.5, 3.5, "2026-12-17T21:00:00Z"));
        FAIL() << "stamped";
    } catch (const EFitsStamp& error) {
        EXPECT_EQ(error.Message(), path + " does not match its own checksum: it may be damaged, "
                                          "and is left as it is.");
    }
    EXPECT_TRUE(readWholeFile(path) == bytes) << "the file was changed";
}

} // namespace
