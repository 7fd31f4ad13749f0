// The simulator's night sky: plausible brightness through day, twilight and
// night, the Moon's light, its clock, and its options.
#include "astro/SunMoon.h"
#include "meters/Dm_SQMLE.h"
#include "reading/MeterAddress.h"
#include "reading/Reading.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"
#include "tools/sqm-sim/SimMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// Tests the simulator's sky from the inside out: first brightness, ephemeris, clouds and noise as
// plain functions of a time, then the parsing of start times and options, and last a running
// LeSimulator read through MakeMeter and TakeReading. The sky functions take Unix seconds as a
// double, which unixSeconds makes from a UTC date. Tests of the sky start from their own copy of
// madridSky and change only the fields they are about. Brightness is in magnitudes, so a larger
// number means a darker sky and a brightening lowers it.
double unixSeconds(int year, unsigned month, unsigned day, int hour = 0, int minute = 0)
{
    // The parameter year hides the chrono type of that name, hence the full qualification.
    const auto moment =
        sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute);
    return static_cast<double>(duration_cast<seconds>(moment.time_since_epoch()).count());
}

// Noise is 0 so that brightness depends on the time alone; a test that wants noise or clouds sets
// them on its copy. East is positive, so Madrid's longitude is negative.
sqmsim::NightSky madridSky()
{
    sqmsim::NightSky sky;
    sky.Latitude = 40.45;
    sky.Longitude = -3.73;
    sky.DarkSky = 21.3;
    sky.Noise = 0;
    return sky;
}

TEST(NightSky, DaylightTwilightAndNight)
{
    const auto sky = madridSky();
    // Midsummer noon: daylight.
    EXPECT_LT(sqmsim::skyBrightness(sky, unixSeconds(2026, 6, 21, 12)), 6);
    // New Moon on 2026-03-19: a moonless midnight is the dark sky.
    EXPECT_NEAR(sqmsim::skyBrightness(sky, unixSeconds(2026, 3, 19, 0)), 21.3, 0.05);

    // The evening of 2026-03-19 darkens steadily, through the 17-19 of
    // twilight to the dark sky.
    double previous = 0;
    // A sky that jumped from day straight to night would also darken steadily, so a value within
    // the twilight range has to be seen as well.
    bool sawTwilight = false;
    // From 17:00 to 21:00 UTC in 49 steps of 5 minutes, both ends included.
    for (int minute = 17 * 60; minute <= 21 * 60; minute += 5) {
        const double t = unixSeconds(2026, 3, 19) + minute * 60.0;
        const double brightness = sqmsim::skyBrightness(sky, t);
        // The 1e-9 forgives rounding where the curve is flat.
        EXPECT_GE(brightness, previous - 1e-9) << minute;
        previous = brightness;
        sawTwilight = sawTwilight || (brightness >= 17 && brightness <= 19);
    }
    EXPECT_TRUE(sawTwilight);
    // After the loop this is the brightness at 21:00 UTC.
    EXPECT_GE(previous, 20.5);
    EXPECT_LE(previous, 21.8);
}

TEST(NightSky, TheMoonBrightensTheNight)
{
    const auto sky = madridSky();
    // Full Moon on 2026-03-03, high over Madrid near midnight.
    const double fullMoonNight = unixSeconds(2026, 3, 3, 23, 30);
    // The bounds below mean something only with the Moon well up, so a wrong position stops the
    // test here.
    ASSERT_GT(sqmsim::moonAltitude(sky.Latitude, sky.Longitude, fullMoonNight), 30);
    EXPECT_GT(sqmsim::moonIllumination(fullMoonNight), 0.95);
    const double brightness = sqmsim::skyBrightness(sky, fullMoonNight);
    EXPECT_GT(brightness, 17);
    EXPECT_LT(brightness, 19.5);

    // A crescent brightens it less than the full Moon.
    const double crescent = unixSeconds(2026, 3, 22, 20, 0);
    ASSERT_GT(sqmsim::moonAltitude(sky.Latitude, sky.Longitude, crescent), 10);
    ASSERT_LT(sqmsim::moonIllumination(crescent), 0.3);
    // At least one whole magnitude darker than under the full Moon.
    EXPECT_GT(sqmsim::skyBrightness(sky, crescent), brightness + 1);
}

// Plausible is enough for the simulator, but its Sun is the real one: it
// agrees with the program's own ephemeris (itself checked against JPL
// Horizons) within a tenth of a degree, and its Moon within a degree.
TEST(NightSky, SunAndMoonWhereTheyAre)
{
    const TGeoPosition sites[] = {{40.45, -3.73, 0}, {-33.86, 151.2, 0}, {64.1, -21.9, 0}};
    for (const TGeoPosition& site : sites) {
        for (int day = 0; day < 365; day += 37) {
            // The second term shifts the hour as well as the day: a step of 37 days adds 37 * 2371
            // = 87727 s, which is one day and about 22 minutes.
            const double t = unixSeconds(2026, 1, 1) + day * 86400.0 + day * 2371.0;
            // The seconds are whole here, so the cast loses nothing; the product needs 64 bits.
            const TUtcTime moment{milliseconds(static_cast<long long>(t) * 1000)};
            SCOPED_TRACE(std::to_string(site.Latitude) + " day " + std::to_string(day));
            EXPECT_NEAR(sqmsim::sunAltitude(site.Latitude, site.Longitude, t),
                        SunAltitude(site, moment), 0.1);
            EXPECT_NEAR(sqmsim::moonAltitude(site.Latitude, site.Longitude, t),
                        MoonAltitude(site, moment), 1.0);
        }
    }
}

// The banks cover their share of the time, where their pattern puts them, and
// brighten the sky under them.
TEST(NightSky, CloudBanks)
{
    auto sky = madridSky();
    sky.CloudPattern = 11;
    sky.CloudShare = 0.3;
    auto other = sky;
    other.CloudPattern = 12;
    auto clear = sky;
    // Differs from sky in the share alone, so the difference in brightness between the two is the
    // clouds' doing.
    clear.CloudShare = 0;
    const double start = unixSeconds(2026, 3, 1, 0);
    int cloudy = 0;
    int differ = 0;
    // Hides chrono's minutes within this test; it counts the loop's steps, 30 * 1440 = 43200.
    int minutes = 0;
    for (double t = start; t < start + 30 * 86400; t += 60, ++minutes) {
        const bool overcast = sqmsim::cloudyAt(sky, t);
        cloudy += overcast;
        differ += overcast != sqmsim::cloudyAt(other, t);
        EXPECT_FALSE(sqmsim::cloudyAt(clear, t));
        if (overcast) {
            // Clear minus cloudy, since the brighter sky has the smaller magnitude.
            const double brightening =
                sqmsim::skyBrightness(clear, t) - sqmsim::skyBrightness(sky, t);
            EXPECT_GT(brightening, 0.1);
            EXPECT_LT(brightening, 0.9);
        }
    }
    // Between 12744 and 13176 overcast minutes of the 43200.
    EXPECT_NEAR(static_cast<double>(cloudy) / minutes, 0.3, 0.005);
    // Two unrelated patterns of share 0.3 would differ in about 2 * 0.3 * 0.7 = 42 % of the
    // minutes; a tenth is enough to show that the pattern number matters.
    EXPECT_GT(differ, minutes / 10);
}

TEST(NightSky, NoiseIsSmall)
{
    auto sky = madridSky();
    sky.Noise = 0.03;
    const double t = unixSeconds(2026, 3, 19, 0);
    const double quiet = sqmsim::skyBrightness(sky, t);
    double sum = 0;
    bool varies = false;
    for (int i = 0; i < 400; ++i) {
        const double value = sqmsim::noisySkyBrightness(sky, t);
        EXPECT_NEAR(value, quiet, 0.2);
        // Without this a function that ignored Noise would pass the other checks.
        varies = varies || value != quiet;
        sum += value;
    }
    EXPECT_TRUE(varies);
    // Averaging 400 independent values shrinks a scatter of 0.03 to 0.03 / 20 = 0.0015, so a
    // constant offset would show.
    EXPECT_NEAR(sum / 400, quiet, 0.01);
}

TEST(NightSky, StartTimes)
{
    const struct {
        const char* Text;
        // Empty where the text must be refused. An offset is subtracted: 13:30:00.250+01:30 is
        // 12:00:00.250 UTC, and 02:00-10:00 is 12:00 UTC. A time without a zone counts as UTC.
        std::optional<std::int64_t> UnixMs;
    } cases[] = {
        {"2026-03-28T12:00:00Z", 1774699200000},
        {"2026-03-28T12:00Z", 1774699200000},
        {"2026-03-28T12:00:00", 1774699200000},
        {"2026-03-28 12:00:00Z", 1774699200000},
        {"2026-03-28T13:30:00.250+01:30", 1774699200250},
        {"2026-03-28T02:00:00-10:00", 1774699200000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-28T24:00:00Z", std::nullopt},
        {"2026-03-28", std::nullopt},
        {"28/03/2026 12:00", std::nullopt},
        {"2026-03-28T12:00:00Zulu", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(sqmsim::parseUtcTime(c.Text), c.UnixMs);
    }
}

TEST(NightSky, Options)
{
    const auto parse = [](const std::vector<std::string>& args) {
        sqmsim::MeterSettings settings;
        for (std::size_t i = 0; i < args.size();) {
            // The result is how many arguments the option used up, its value included; 0 means it
            // was not recognised, and the loop could not advance.
            const int taken = sqmsim::parseMeterOption(args, i, settings);
            if (taken == 0)
                throw std::invalid_argument("unknown option " + args[i]);
            i += static_cast<std::size_t>(taken);
        }
        // Runs after the last argument because options may come in any order: --lat stands before
        // --night below.
        sqmsim::checkMeterSettings(settings);
        return settings;
    };
    const auto night =
        parse({"--lat", "-33.86", "--night", "--lon", "151.2", "--speed", "600", "--start",
               "2026-04-04T06:00:00Z", "--noise", "0", "--dark-sky", "21.6"});
    // Stops the test here, as the lines below dereference the optional.
    ASSERT_TRUE(night.Night);
    EXPECT_DOUBLE_EQ(night.Night->Latitude, -33.86);
    EXPECT_DOUBLE_EQ(night.Night->Longitude, 151.2);
    EXPECT_DOUBLE_EQ(night.Night->Speed, 600);
    EXPECT_EQ(night.Night->StartUnixMs, 1775282400000);
    EXPECT_DOUBLE_EQ(night.Night->Noise, 0);
    EXPECT_DOUBLE_EQ(night.Night->DarkSky, 21.6);
    EXPECT_DOUBLE_EQ(night.Night->CloudShare, 0);
    // --clouds alone brings a share of 0.3; an explicit --cloud-share survives a --clouds that
    // follows it.
    const auto cloudy = parse({"--night", "--clouds", "7"});
    EXPECT_EQ(cloudy.Night->CloudPattern, 7u);
    EXPECT_DOUBLE_EQ(cloudy.Night->CloudShare, 0.3);
    EXPECT_DOUBLE_EQ(parse({"--night", "--cloud-share", "0.5", "--clouds", "7"}).Night->CloudShare,
                     0.5);

    EXPECT_FALSE(parse({"--no-cx"}).AnswersCalibration);
    EXPECT_EQ(parse({"--cx-reply", "c,1"}).CalibrationReplyText, "c,1");

    // Values out of range or unreadable, a missing value, and night options given without --night.
    const std::vector<std::vector<std::string>> refused{
        {"--speed", "600"},
        {"--night", "--speed", "0"},
        {"--night", "--speed", "fast"},
        {"--night", "--lat", "91"},
        {"--night", "--lon", "-181"},
        {"--night", "--start", "yesterday"},
        {"--night", "--noise", "-1"},
        {"--night", "--start"},
        {"--clouds", "7"},
        {"--night", "--clouds", "1.5"},
        {"--night", "--cloud-share", "1.2"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(parse(args), std::invalid_argument);
    }
}

// The simulator's clock runs fast: a dusk of an hour passes in a few
// seconds, and readings taken meanwhile follow it.
TEST(NightSky, TheReplyFollowsTheFastClock)
{
    sqmsim::MeterSettings settings;
    settings.Night = madridSky();
    settings.Night->StartUnixMs = 1773943200000; // 2026-03-19T18:00:00Z, the Sun setting
    // One real second is 20 simulated minutes, so an hour takes 3 s.
    settings.Night->Speed = 1200;
    // Set just before the simulator starts, as time spent between the two would count 1200-fold.
    settings.Night->Anchor = steady_clock::now();
    sqmsim::LeSimulator simulator(settings);
    const auto meter = MakeMeter(
        ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())), 5000, 115200);

    TReading first;
    TakeReading(*meter, first);
    EXPECT_LT(first.Brightness, 14);
    // Ends the loop if the sky never gets dark, so that the check after it fails instead of the
    // test hanging. A minute here is 20 simulated hours.
    const auto deadline = steady_clock::now() + seconds(60);
    TReading later;
    do {
        std::this_thread::sleep_for(milliseconds(100));
        TakeReading(*meter, later);
    } while (later.Brightness < 20.5 && steady_clock::now() < deadline);
    EXPECT_GE(later.Brightness, 20.5);
    EXPECT_LE(later.Brightness, 21.8);

    // The sensor's fields follow the sky too, in the reply's fixed places.
    for (const TReading* r : {&first, &later}) {
        EXPECT_EQ(r->UnitData.size(), 55u) << r->UnitData;
        EXPECT_TRUE(r->FrequencyHz && r->Counts && r->PeriodS) << r->UnitData;
    }
    // A bright sky gives a high frequency and a period of 0, a dark one a low frequency and a long
    // period.
    EXPECT_GT(*first.FrequencyHz, 200);
    EXPECT_EQ(*first.PeriodS, 0);
    EXPECT_LE(*later.FrequencyHz, 1);
    EXPECT_GT(*later.PeriodS, 1);
    // Counts are the period in ticks of 460800 per second: 2 s would be 921600. The 500 allows for
    // a period off by about 1 ms.
    EXPECT_NEAR(static_cast<double>(*later.Counts), *later.PeriodS * 460800, 500);
}

} // namespace
