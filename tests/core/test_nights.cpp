// The nights' analysis: clouds found again on simulated nights whose clouds
// are known, and each summary value against a small computation of its own
// over the same rows; a night with the Moon up all night, a polar summer
// night without an astronomical night, a night across a clock change and a
// southern site.
#include "astro/Galactic.h"
#include "astro/SunMoon.h"
#include "astro/TimeZone.h"
#include "nights/NightSummary.h"
#include "tests/support/UtcTime.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace std::chrono;

// A cloud bank passing: from Begin to End the sky is overcast, its
// brightness wandering by tenths of a magnitude within minutes.
struct Bank {
    TUtcTime Begin;
    TUtcTime End;
};

bool inBank(const std::vector<Bank>& banks, TUtcTime moment)
{
    return std::any_of(banks.begin(), banks.end(),
                       [&](const Bank& bank) { return moment >= bank.Begin && moment < bank.End; });
}

// A night as a meter at the site would see it: a dark sky of Zenith
// mag/arcsec² brightened by the twilight and by the Moon, the meter's noise
// (0.01 mag), and the banks.
std::vector<TNightSample> simulatedNight(const TGeoPosition& site, TUtcTime from, TUtcTime to,
                                         minutes every, const std::vector<Bank>& banks,
                                         double zenith = 21.4, unsigned noiseStart = 7)
{
    std::mt19937 random(noiseStart);
    std::normal_distribution<double> noise(0, 0.01);
    std::uniform_real_distribution<double> wander(-0.35, 0.35);
    std::vector<TNightSample> samples;
    for (TUtcTime moment = from; moment < to; moment += every) {
        const TSkyState sky = SkyAt(site, moment);
        // Fluxes relative to the dark sky's.
        double flux = 1;
        flux += std::pow(10.0, 0.45 * (sky.SunAltitude + 16));
        if (sky.MoonAltitude > 0)
            flux += 20 * sky.MoonIllumination * std::sin(sky.MoonAltitude * std::numbers::pi / 180);
        double brightness = zenith - 2.5 * std::log10(flux) + noise(random);
        if (inBank(banks, moment))
            brightness -= 0.6 + wander(random);
        samples.push_back({moment, brightness});
    }
    return samples;
}

const TGeoPosition Madrid{40.4168, -3.7038, 650};

// Agreement of the judgements with the truth, over the astronomical night's
// readings that were judged.
double agreement(const std::vector<TAnalysedReading>& readings, const std::vector<Bank>& banks,
                 std::size_t* judged = nullptr)
{
    std::size_t count = 0;
    std::size_t right = 0;
    for (const TAnalysedReading& reading : readings) {
        if (reading.SunAltitude >= -18 || !reading.Clear)
            continue;
        ++count;
        right += *reading.Clear == !inBank(banks, reading.TimeUtc);
    }
    if (judged != nullptr)
        *judged = count;
    return count == 0 ? 0 : static_cast<double>(right) / static_cast<double>(count);
}

// The simulated clouds are found again, at one reading every 5 minutes and
// every minute: the same method scaled to the interval.
TEST(NightClouds, SimulatedBanksAreFoundAgain)
{
    // A moonless autumn night in Madrid (new Moon 2026-10-10), two banks.
    const std::vector<Bank> banks = {{utc(2026, 10, 10, 22, 0), utc(2026, 10, 11, 0, 30)},
                                     {utc(2026, 10, 11, 3, 0), utc(2026, 10, 11, 3, 50)}};
    // At one reading every 10 minutes the window holds ten readings, and a
    // bank's edges blur over more of them.
    const std::vector<std::pair<minutes, double>> intervals = {
        {minutes(5), 0.95}, {minutes(1), 0.95}, {minutes(10), 0.85}};
    for (const auto& [every, least] : intervals) {
        const auto readings = AnalyseReadings(
            simulatedNight(Madrid, utc(2026, 10, 10, 12), utc(2026, 10, 11, 12), every, banks),
            Madrid);
        std::size_t judged = 0;
        const double share = agreement(readings, banks, &judged);
        RecordProperty("agreement_every_" + std::to_string(every.count()) + "min",
                       std::to_string(share));
        EXPECT_GE(share, least) << "every " << every.count() << " min, " << judged << " judged";
        EXPECT_GT(judged, readings.size() / 4);
        // Daylight and twilight are not judged.
        for (const TAnalysedReading& reading : readings) {
            if (reading.SunAltitude > -18) {
                EXPECT_FALSE(reading.Clear.has_value());
            }
        }
    }
}

// The simulator's passing banks (tools/sqm-sim), over a week of nights with
// the Moon waxing, found again.
TEST(NightClouds, TheSimulatorsCloudsAreFoundAgain)
{
    sqmsim::NightSky sky;
    sky.Noise = 0;
    sky.CloudPattern = 42;
    sky.CloudShare = 0.3;
    const TGeoPosition site{sky.Latitude, sky.Longitude, 0};
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<TNightSample> samples;
    std::vector<Bank> banks;
    for (TUtcTime moment = utc(2026, 10, 10, 12); moment < utc(2026, 10, 17, 12);
         moment += minutes(5)) {
        const double seconds = duration<double>(moment.time_since_epoch()).count();
        samples.push_back({moment, sqmsim::skyBrightness(sky, seconds) + noise(random)});
        if (sqmsim::cloudyAt(sky, seconds))
            banks.push_back({moment, moment + minutes(5)});
    }
    std::size_t judged = 0;
    const double share = agreement(AnalyseReadings(samples, site), banks, &judged);
    RecordProperty("agreement_simulator", std::to_string(share));
    EXPECT_GE(share, 0.95) << judged << " judged";
    EXPECT_GT(judged, 300u);
}

// Every value of the summary against its own computation over the same
// analysed rows.
TEST(NightSummary, ValuesAgreeWithTheirDefinitions)
{
    const std::vector<Bank> banks = {{utc(2026, 10, 10, 23, 0), utc(2026, 10, 11, 1, 0)}};
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    const auto readings = AnalyseReadings(
        simulatedNight(Madrid, utc(2026, 10, 10, 10), utc(2026, 10, 11, 10), minutes(5), banks),
        Madrid);
    const auto nights = SummariseNights(readings, Madrid, zone, "3911");
    ASSERT_EQ(nights.size(), 1u);
    const TNightSummary& night = nights[0];
    EXPECT_EQ(night.Night, "2026-10-10");
    EXPECT_EQ(night.Meter, "3911");
    EXPECT_EQ(night.Readings, readings.size());

    std::vector<double> astronomical;
    std::vector<double> clearMoonless;
    std::size_t judged = 0;
    std::size_t clear = 0;
    for (const TAnalysedReading& reading : readings) {
        if (!(reading.SunAltitude < -18))
            continue;
        astronomical.push_back(reading.Brightness);
        if (reading.Clear) {
            ++judged;
            if (*reading.Clear) {
                ++clear;
                if (reading.MoonAltitude < -10)
                    clearMoonless.push_back(reading.Brightness);
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    ASSERT_FALSE(astronomical.empty());
    EXPECT_EQ(night.AstronomicalReadings, astronomical.size());
    EXPECT_DOUBLE_EQ(*night.MedianAstronomical, median(astronomical));
    EXPECT_DOUBLE_EQ(*night.MedianClearMoonless, median(clearMoonless));
    EXPECT_DOUBLE_EQ(*night.ClearFraction,
                     static_cast<double>(clear) / static_cast<double>(judged));
    std::vector<double> darkest = astronomical;
    std::sort(darkest.rbegin(), darkest.rend());
    darkest.resize(static_cast<std::size_t>(std::ceil(astronomical.size() * 2 / 100.0)));
    EXPECT_DOUBLE_EQ(*night.Darkest, median(darkest));
    // The Sun's crossings of -18 degrees, within the step of the search.
    ASSERT_TRUE(night.AstronomicalStart && night.AstronomicalEnd);
    EXPECT_NEAR(SunAltitude(Madrid, *night.AstronomicalStart), -18, 0.01);
    EXPECT_NEAR(SunAltitude(Madrid, *night.AstronomicalEnd), -18, 0.01);
    EXPECT_LT(*night.AstronomicalStart, *night.AstronomicalEnd);
    // New Moon: a dark disk at midnight.
    EXPECT_LT(night.MoonIllumination, 2);

    const nlohmann::ordered_json json = NightSummaryJson(night);
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"night", "meter", "latitude", "longitude", "readings",
                                              "astronomical_readings", "astronomical_start",
                                              "astronomical_end", "darkest", "median_astronomical",
                                              "median_clear_moonless", "clear_fraction",
                                              "moon_illumination"}));
    EXPECT_EQ(json["astronomical_start"].get<std::string>().size(), 20u); // ...T..:..:..Z
}

TEST(NightSummary, MediansAndTheDarkestShare)
{
    EXPECT_FALSE(Median({}).has_value());
    EXPECT_DOUBLE_EQ(*Median({21.1}), 21.1);
    EXPECT_DOUBLE_EQ(*Median({21.3, 21.1}), 21.2);
    EXPECT_DOUBLE_EQ(*Median({20, 22, 21}), 21);
}

// Under a full Moon high all night no reading is moonless; the night is
// still judged and summarised.
TEST(NightSummary, MoonUpAllNight)
{
    const TGeoPosition london{51.5, -0.12, 20};
    const TTimeZone zone = TTimeZone::Named("Europe/London");
    // Full Moon 2026-12-24, near the winter solstice: up all night.
    const auto readings = AnalyseReadings(
        simulatedNight(london, utc(2026, 12, 23, 12), utc(2026, 12, 24, 12), minutes(5), {}),
        london);
    const auto nights = SummariseNights(readings, london, zone, "M");
    ASSERT_EQ(nights.size(), 1u);
    EXPECT_GT(nights[0].MoonIllumination, 95);
    EXPECT_GT(nights[0].AstronomicalReadings, 100u);
    EXPECT_FALSE(nights[0].MedianClearMoonless.has_value());
    ASSERT_TRUE(nights[0].ClearFraction.has_value());
    EXPECT_GT(*nights[0].ClearFraction, 0.8);
}

// North of the Arctic circle in June the Sun never goes below -18 degrees:
// no astronomical night, and the values of it are null.
TEST(NightSummary, PolarSummerHasNoAstronomicalNight)
{
    const TGeoPosition tromso{69.65, 18.96, 10};
    const TTimeZone zone = TTimeZone::Named("Europe/Oslo");
    const auto readings = AnalyseReadings(
        simulatedNight(tromso, utc(2026, 6, 20, 10), utc(2026, 6, 21, 10), minutes(5), {}), tromso);
    const auto nights = SummariseNights(readings, tromso, zone, "M");
    ASSERT_EQ(nights.size(), 1u);
    const nlohmann::ordered_json json = NightSummaryJson(nights[0]);
    EXPECT_EQ(json["readings"], 288);
    EXPECT_EQ(json["astronomical_readings"], 0);
    for (const char* key : {"astronomical_start", "astronomical_end", "darkest",
                            "median_astronomical", "median_clear_moonless", "clear_fraction"})
        EXPECT_TRUE(json[key].is_null()) << key;
}

// The night of the autumn clock change lasts 25 hours, noon to noon, and
// all of it is one night; a southern site's night is named by its evening.
TEST(NightSummary, ClockChangeAndSouthernSite)
{
    const TTimeZone madrid = TTimeZone::Named("Europe/Madrid");
    // 2026-10-24 12:00 CEST is 10:00 UTC; 2026-10-25 12:00 CET is 11:00 UTC.
    const auto readings = AnalyseReadings(
        simulatedNight(Madrid, utc(2026, 10, 24, 10), utc(2026, 10, 25, 11), minutes(5), {}),
        Madrid);
    const auto nights = SummariseNights(readings, Madrid, madrid, "M");
    ASSERT_EQ(nights.size(), 1u);
    EXPECT_EQ(nights[0].Night, "2026-10-24");
    EXPECT_EQ(nights[0].Readings, 25u * 12);

    const TGeoPosition sydney{-33.86, 151.21, 40};
    const TTimeZone zone = TTimeZone::Named("Australia/Sydney");
    // June: AEST, UTC+10. Noon to noon of 2026-06-15 is 02:00 to 02:00 UTC.
    const auto southern = AnalyseReadings(
        simulatedNight(sydney, utc(2026, 6, 15, 1), utc(2026, 6, 16, 3), minutes(5), {}), sydney);
    const auto southernNights = SummariseNights(southern, sydney, zone, "M");
    ASSERT_EQ(southernNights.size(), 3u);
    EXPECT_EQ(southernNights[0].Night, "2026-06-14");
    EXPECT_EQ(southernNights[1].Night, "2026-06-15");
    EXPECT_EQ(southernNights[1].Readings, 24u * 12);
    EXPECT_EQ(southernNights[2].Night, "2026-06-16");
    // A long winter night: astronomical darkness from about 19:00 to 05:00.
    const auto& winter = southernNights[1];
    ASSERT_TRUE(winter.AstronomicalStart && winter.AstronomicalEnd);
    EXPECT_GT(*winter.AstronomicalEnd - *winter.AstronomicalStart, hours(9));
    EXPECT_EQ(NightOf(*winter.AstronomicalStart, zone), "2026-06-15");
}

// The Milky Way overhead: the zenith's galactic latitude.
TEST(GalacticLatitude, OfTheZenith)
{
    // The galactic centre (RA 266.4°, Dec -28.94°) is near the zenith of a
    // site at latitude -28.94° when the local sidereal time is 17h 45.6m;
    // the north galactic pole (RA 192.86°, Dec 27.13°) at latitude 27.13°
    // at 12h 51.4m. 2026-03-20 00:00 UTC: GMST 11h 50.2m.
    const TUtcTime midnight = utc(2026, 3, 20);
    const double centreLongitude = (17.76 - 11.836) * 15; // LST - GMST
    EXPECT_NEAR(ZenithGalacticLatitude({-28.94, centreLongitude, 0}, midnight), 0, 0.7);
    const double poleLongitude = (12.857 - 11.836) * 15;
    EXPECT_NEAR(ZenithGalacticLatitude({27.13, poleLongitude, 0}, midnight), 90, 0.7);
    EXPECT_NEAR(ZenithGalacticLatitude({-27.13, poleLongitude + 180, 0}, midnight), -90, 0.7);
}

} // namespace
