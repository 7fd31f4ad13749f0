// The nights' pictures, each written as a PNG file and read back: the
// heatmap's moonlit nights brighter than the moonless ones at the same hour
// and its daylight blank, the histogram's mode marked over its fullest bin,
// the night's cloudy readings apart from its clear line, and night vision
// without a trace of green or blue.
#include "nights/Pictures.h"
#include "tests/support/TempDir.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace {

using namespace std::chrono;

TPictureOptions sized(int width, int height)
{
    TPictureOptions options;
    options.Width = width;
    options.Height = height;
    return options;
}

// The picture as it comes back from its PNG file.
TPicture throughPng(const TPicture& picture)
{
    TempDir dir;
    const std::string path = dir.file("picture.png");
    WritePng(picture, path);
    return ReadPng(path);
}

std::uint32_t pixelAt(const TPicture& picture, int x, int y)
{
    return picture.Pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Width) +
                             static_cast<std::size_t>(x));
}

int red(std::uint32_t pixel)
{
    return static_cast<int>((pixel >> 16) & 0xff);
}
int green(std::uint32_t pixel)
{
    return static_cast<int>((pixel >> 8) & 0xff);
}
int blue(std::uint32_t pixel)
{
    return static_cast<int>(pixel & 0xff);
}
int lightness(std::uint32_t pixel)
{
    return red(pixel) + green(pixel) + blue(pixel);
}

constexpr std::uint32_t White = 0xffffffff;
constexpr std::uint32_t FrameGrey = 0xff808080;

// The plot's frame: the widest run of the frame's grey along a row (a
// tick may lengthen one of its two sides), and the rows where a run nearly
// as wide starts at the same column. The inside is from Left + 1 to
// Right - 1 and from Top + 1 to Bottom - 1.
struct TFrame {
    int Left = 0, Right = 0, Top = 0, Bottom = 0;
};

int runAt(const TPicture& picture, int x, int y)
{
    int end = x;
    while (end < picture.Width && pixelAt(picture, end, y) == FrameGrey)
        ++end;
    return end - x;
}

TFrame plotFrame(const TPicture& picture)
{
    int widest = 0;
    int left = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width;) {
            const int run = runAt(picture, x, y);
            if (run > widest) {
                widest = run;
                left = x;
            }
            x += std::max(run, 1);
        }
    TFrame frame{left, left + widest - 1, -1, -1};
    for (int y = 0; y < picture.Height; ++y) {
        const int run = runAt(picture, left, y);
        if (run < widest * 9 / 10 || (left > 0 && pixelAt(picture, left - 1, y) == FrameGrey))
            continue;
        if (frame.Top < 0) {
            frame.Top = y;
            frame.Right = left + run - 1;
        }
        frame.Bottom = y;
    }
    return frame;
}

// Every night from 2026-01-01, one reading every 5 minutes, on UTC: the
// Sun below -12° from 20:00 to 06:00 in the first twenty nights and from
// 21:00 after; the Moon up and the sky at 19.0 from 22:00 to 04:00 in the
// nights of January 10 to 14, 21.5 otherwise.
std::vector<TAnalysedReading> season()
{
    std::vector<TAnalysedReading> readings;
    for (TUtcTime moment = utc(2026, 1, 1, 12); moment < utc(2026, 2, 10, 12);
         moment += minutes(5)) {
        const auto evening = floor<days>(moment - hours(12));
        const int night = static_cast<int>((evening - floor<days>(utc(2026, 1, 1))).count());
        const double hour = duration<double>(moment - evening).count() / 3600 - 12; // since noon
        const double dusk = night < 20 ? 8 : 9;
        TAnalysedReading reading;
        reading.TimeUtc = moment;
        reading.SunAltitude = hour >= dusk && hour < 18 ? -20 : 5;
        const bool moon = night >= 9 && night <= 13 && hour >= 10 && hour < 16;
        reading.MoonAltitude = moon ? 30 : -30;
        reading.Twilight = reading.SunAltitude < -18 ? TTwilight::Night : TTwilight::Day;
        reading.Brightness = reading.SunAltitude > 0 ? 8 : moon ? 19.0 : 21.5;
        reading.Clear = true;
        readings.push_back(reading);
    }
    return readings;
}

TEST(Pictures, HeatmapShowsTheMoonBrighterAndDaylightBlank)
{
    TPictureOptions options;
    options.Width = 1000;
    options.Height = 600;
    options.Title = "00003911";
    const TPicture picture = throughPng(DrawHeatmap(season(), TTimeZone::Named("UTC"), options));
    ASSERT_EQ(picture.Width, 1000);
    ASSERT_EQ(picture.Height, 600);
    const TFrame frame = plotFrame(picture);
    ASSERT_GT(frame.Right - frame.Left, 500);
    ASSERT_GT(frame.Bottom - frame.Top, 300);

    // Forty nights side by side; 20:00 (hour 8 since noon) at the bottom,
    // 06:00 (hour 18) at the top.
    const int width = frame.Right - frame.Left - 1;
    const int height = frame.Bottom - frame.Top - 1;
    const auto x = [&](int night) {
        return frame.Left + 1 + static_cast<int>((night + 0.5) * width / 40);
    };
    const auto y = [&](double hoursSinceNoon) {
        return frame.Top + 1 + static_cast<int>((18 - hoursSinceNoon) / 10 * height);
    };
    const std::uint32_t moonless = pixelAt(picture, x(4), y(13));
    const std::uint32_t moonlit = pixelAt(picture, x(11), y(13));
    EXPECT_NE(moonless, White);
    EXPECT_GT(lightness(moonlit), lightness(moonless) + 100);
    // The Moon's hours only: the same night before moonrise is dark again.
    EXPECT_EQ(pixelAt(picture, x(11), y(9.5)), moonless);
    // Before 21:00 the later nights' Sun is still above -12°.
    EXPECT_EQ(pixelAt(picture, x(4), y(8.5)), moonless);
    EXPECT_EQ(pixelAt(picture, x(30), y(8.5)), White);
    EXPECT_EQ(pixelAt(picture, x(30), y(13)), moonless);
}

TEST(Pictures, HeatmapOfNoDarkReadingSaysSo)
{
    std::vector<TAnalysedReading> readings = season();
    for (TAnalysedReading& reading : readings)
        reading.SunAltitude = 10;
    const TPicture picture = throughPng(DrawHeatmap(readings, TTimeZone::Named("UTC")));
    EXPECT_EQ(picture.Width, 1200);
    const TFrame frame = plotFrame(picture);
    // A note in the middle of the empty frame.
    int dark = 0;
    const int middle = (frame.Top + frame.Bottom) / 2;
    for (int x = frame.Left + 1; x < frame.Right; ++x)
        for (int y = middle - 10; y <= middle + 10; ++y)
            dark += lightness(pixelAt(picture, x, y)) < 300 ? 1 : 0;
    EXPECT_GT(dark, 50);
}

// The column whose run of the marker's colour is the longest.
int markerColumn(const TPicture& picture, std::uint32_t colour)
{
    int best = -1;
    int longest = 0;
    for (int x = 0; x < picture.Width; ++x) {
        int run = 0;
        for (int y = 0; y < picture.Height; ++y) {
            run = pixelAt(picture, x, y) == colour ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                best = x;
            }
        }
    }
    return longest >= 10 ? best : -1;
}

TEST(Pictures, HistogramMarksTheModeOverItsBin)
{
    std::vector<TAnalysedReading> readings;
    const auto add = [&](double brightness, int count, TTwilight twilight, bool clear,
                         double moonAltitude) {
        for (int i = 0; i < count; ++i) {
            TAnalysedReading reading;
            reading.Brightness = brightness;
            reading.Twilight = twilight;
            reading.Clear = clear;
            reading.MoonAltitude = moonAltitude;
            readings.push_back(reading);
        }
    };
    // 21.29 to 21.32 fall in the bin of 21.30, the fullest.
    add(21.29, 20, TTwilight::Night, true, -30);
    add(21.32, 20, TTwilight::Night, true, -30);
    add(21.10, 15, TTwilight::Night, true, -30);
    add(21.50, 30, TTwilight::Night, true, -30);
    add(20.80, 5, TTwilight::Night, true, -30);
    // Not counted, though each is more: cloudy, moonlit, twilight.
    add(20.00, 90, TTwilight::Night, false, -30);
    add(19.00, 90, TTwilight::Night, true, 20);
    add(18.00, 90, TTwilight::Nautical, true, -30);

    const TPicture picture = throughPng(DrawHistogram(readings));
    const int marker = markerColumn(picture, 0xffc05020);
    ASSERT_GE(marker, 0);
    // The bars' colour: the first under the foot of the marker that is
    // neither the background nor the grid.
    int foot = 0;
    for (int y = 0; y < picture.Height; ++y)
        if (pixelAt(picture, marker, y) == 0xffc05020)
            foot = y;
    std::uint32_t bar = 0;
    int barTop = 0;
    for (int y = foot + 1; y < picture.Height; ++y)
        if (pixelAt(picture, marker, y) != White && pixelAt(picture, marker, y) != 0xffd0d0d0) {
            bar = pixelAt(picture, marker, y);
            barTop = y;
            break;
        }
    ASSERT_NE(bar, 0u);
    // No column has a taller bar; the bars span 20.775 (the bin of 20.80)
    // to 21.525 (that of 21.50), the mode's from 21.275 to 21.325.
    int first = picture.Width;
    int last = 0;
    for (int x = 0; x < picture.Width; ++x)
        for (int y = 0; y < picture.Height; ++y)
            if (pixelAt(picture, x, y) == bar) {
                EXPECT_GE(y, barTop) << "column " << x;
                first = std::min(first, x);
                last = std::max(last, x);
                break;
            }
    const double share = static_cast<double>(marker - first) / (last - first);
    EXPECT_GT(share, (21.275 - 20.775) / 0.75);
    EXPECT_LT(share, (21.325 - 20.775) / 0.75);
}

TEST(Pictures, HistogramWithoutClearDarkReadingsIsAnEmptyFrame)
{
    std::vector<TAnalysedReading> readings = season();
    for (TAnalysedReading& reading : readings)
        reading.Clear = false;
    const TPicture picture = throughPng(DrawHistogram(readings));
    EXPECT_EQ(markerColumn(picture, 0xffc05020), -1);
    const TFrame frame = plotFrame(picture);
    EXPECT_GT(frame.Right - frame.Left, 600);
}

// The night of 2026-10-10 at Madrid, a new Moon: the sky at 21.3 but for
// the hour from 23:30 to 00:30 UTC at 20.6, judged cloudy when Cloudy says
// so; the temperature falling from 12 to 4 °C.
struct TNightData {
    std::vector<TAnalysedReading> Readings;
    std::vector<TNightSample> Samples;
};

TNightData pictureNight(bool cloudy)
{
    TNightData data;
    for (TUtcTime moment = utc(2026, 10, 10, 10); moment < utc(2026, 10, 11, 10);
         moment += minutes(5)) {
        const bool bank = moment >= utc(2026, 10, 10, 23, 30) && moment < utc(2026, 10, 11, 0, 30);
        TAnalysedReading reading;
        reading.TimeUtc = moment;
        reading.Brightness = bank ? 20.6 : 21.3;
        reading.Clear = !(bank && cloudy);
        data.Readings.push_back(reading);
        const double hours = duration<double>(moment - utc(2026, 10, 10, 10)).count() / 3600;
        data.Samples.push_back({moment, reading.Brightness, 12 - hours / 3});
    }
    return data;
}

// The pixels of a column inside the frame that are as wanted.
int pixelsOf(const TPicture& picture, int x, const std::function<bool(std::uint32_t)>& wanted)
{
    const TFrame frame = plotFrame(picture);
    int count = 0;
    for (int y = frame.Top + 1; y < frame.Bottom; ++y)
        count += wanted(pixelAt(picture, x, y)) ? 1 : 0;
    return count;
}

TEST(Pictures, NightDrawsCloudyReadingsApartFromTheClearLine)
{
    const TGeoPosition madrid{40.4168, -3.7038, 650};
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    const TNightData clear = pictureNight(false);
    const TNightData cloudy = pictureNight(true);
    const TPicture clearPicture = throughPng(
        DrawNight(clear.Readings, clear.Samples, "2026-10-10", madrid, zone, sized(900, 500)));
    const TPicture cloudyPicture = throughPng(
        DrawNight(cloudy.Readings, cloudy.Samples, "2026-10-10", madrid, zone, sized(900, 500)));
    ASSERT_EQ(cloudyPicture.Width, 900);
    ASSERT_EQ(cloudyPicture.Height, 500);
    const TFrame frame = plotFrame(cloudyPicture);
    // Noon to noon in Madrid: 10:00 to 10:00 UTC.
    const auto x = [&](double hoursUtc) {
        return frame.Left + 1 +
               static_cast<int>((hoursUtc - 10) / 24 * (frame.Right - frame.Left - 1));
    };
    const auto line = [](std::uint32_t pixel) { return pixel == 0xff1f4e9c; };
    const auto grey = [](std::uint32_t pixel) {
        return red(pixel) == green(pixel) && green(pixel) == blue(pixel) && red(pixel) > 60 &&
               red(pixel) < 200;
    };
    // At midnight UTC, in the bank: the line in the clear picture, hollow
    // grey marks and no line in the cloudy one.
    EXPECT_GT(pixelsOf(clearPicture, x(24), line), 0);
    EXPECT_EQ(pixelsOf(cloudyPicture, x(24), line), 0);
    EXPECT_EQ(pixelsOf(clearPicture, x(24), grey), 0);
    EXPECT_GT(pixelsOf(cloudyPicture, x(24), grey), 0);
    // Outside the bank both draw the line alike.
    EXPECT_GT(pixelsOf(cloudyPicture, x(27), line), 0);
    // The temperature's line, there only when the samples carry it.
    const auto temperature = [](std::uint32_t pixel) { return pixel == 0xffc05020; };
    int withTemperature = 0;
    for (const std::uint32_t pixel : cloudyPicture.Pixels)
        withTemperature += temperature(pixel) ? 1 : 0;
    EXPECT_GT(withTemperature, 0);
    std::vector<TNightSample> withoutTemperature = cloudy.Samples;
    for (TNightSample& sample : withoutTemperature)
        sample.Temperature.reset();
    const TPicture plain = throughPng(DrawNight(cloudy.Readings, withoutTemperature, "2026-10-10",
                                                madrid, zone, sized(900, 500)));
    int none = 0;
    for (const std::uint32_t pixel : plain.Pixels)
        none += temperature(pixel) ? 1 : 0;
    EXPECT_EQ(none, 0);
}

TEST(Pictures, NightVisionHasNoGreenOrBlue)
{
    const TGeoPosition madrid{40.4168, -3.7038, 650};
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    const TNightData night = pictureNight(true);
    std::vector<TAnalysedReading> histogramReadings = season();
    TPictureOptions options;
    options.Palette = TPalette::NightVision;
    options.Title = "00003911";
    const std::vector<TPicture> pictures = {
        DrawHeatmap(season(), TTimeZone::Named("UTC"), options),
        DrawHistogram(histogramReadings, options),
        DrawNight(night.Readings, night.Samples, "2026-10-10", madrid, zone, options)};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const TPicture picture = throughPng(pictures[i]);
        int lit = 0;
        for (const std::uint32_t pixel : picture.Pixels) {
            ASSERT_EQ(pixel & 0xffff, 0u) << "picture " << i;
            lit += red(pixel) > 100 ? 1 : 0;
        }
        EXPECT_GT(lit, 1000) << "picture " << i;
    }
}

TEST(Pictures, BadSizesNightsAndFilesAreRefused)
{
    EXPECT_THROW(DrawHistogram({}, sized(100, 700)), EPicture);
    EXPECT_THROW(DrawHeatmap({}, TTimeZone::Named("UTC"), sized(1200, 9000)), EPicture);
    EXPECT_THROW(DrawNight({}, {}, "2026-13-40", {}, TTimeZone::Named("UTC")), EPicture);
    TempDir dir;
    const std::string path = dir.file("no such folder/picture.png");
    try {
        WritePng(DrawHistogram({}), path);
        FAIL() << "written";
    } catch (const EPicture& error) {
        EXPECT_NE(error.Message().find(path), std::string::npos) << error.Message();
    }
    EXPECT_THROW(ReadPng(dir.file("missing.png")), EPicture);
}

} // namespace
