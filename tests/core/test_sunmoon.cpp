// The Sun and the Moon against published ephemerides, and the twilight and
// Moon-up periods the window's chart shades.
#include "astro/SunMoon.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

std::string text(TUtcTime moment)
{
    const auto day = floor<days>(moment);
    const year_month_day ymd(day);
    const hh_mm_ss time(floor<seconds>(moment - day));
    return std::to_string(static_cast<int>(ymd.year())) + "-" +
           std::to_string(static_cast<unsigned>(ymd.month())) + "-" +
           std::to_string(static_cast<unsigned>(ymd.day())) + " " +
           std::to_string(time.hours().count()) + ":" + std::to_string(time.minutes().count()) +
           ":" + std::to_string(time.seconds().count());
}

enum class Body { Sun, Moon };

// One airless apparent elevation of the body's centre from the JPL Horizons
// system, topocentric, as an observer table prints it ("Azi_(a-appr)_Elev").
struct HorizonsElevation {
    const char* Source;
    Body What;
    TGeoPosition Site;
    TUtcTime Moment;
    double Elevation;
};

// Sources of the values, each a Horizons observer table quoted in a public
// repository:
//   [H1] Fabiz/MeeusJs, test/Astro.Solar.test.js: Sun, user-defined site
//        8°33'51.8"E 47°22'00.1"N (Zurich), and the same numbers south and
//        west (47.3667 S, 8.5655 W).
//   [H2] Fabiz/MeeusJs, test/Astro.Moon.test.js: Moon, Zurich as in [H1];
//        70 S 120 W (2016) and 70 N 120 W (1900).
//   [H3] gmiller123456/ReductionWalkthrough, testcasesvsop.js: Sun and Moon
//        from Louisville, Kentucky, 85°45'49"W 38°14'47"N, 2020-03-14.
//   [H4] cosinekitty/astronomy, generate/delta_t/airless_Moon_dt.txt: Moon,
//        site 279.0 E 29.0 N at 0.010 km, one row every ten days 1500-2500
//        (DE431mx; dates after May 2020 on the predicted Earth rotation).
const TGeoPosition zurich{47.36669, 8.56439, 0};
const TGeoPosition southAtlantic{-47.3667, -8.5655, 0};
const TGeoPosition louisville{38.2463888888, -85.763611111111, 0};
const TGeoPosition southPacific{-70, -120, 0};
const TGeoPosition northCanada{70, -120, 0};
const TGeoPosition florida{29, -81, 10};

const HorizonsElevation horizonsTable[] = {
    {"H1", Body::Sun, zurich, utc(2016, 2, 18, 6, 28), -0.6855},
    {"H1", Body::Sun, zurich, utc(2016, 2, 18, 11, 40), 30.8977},
    {"H1", Body::Sun, zurich, utc(2016, 2, 18, 14, 0), 23.1758},
    {"H1", Body::Sun, zurich, utc(2016, 2, 18, 16, 54), -0.9943},
    {"H1", Body::Sun, southAtlantic, utc(2016, 2, 18, 14, 0), 51.2715},
    {"H3", Body::Sun, louisville, utc(2020, 3, 14, 16, 43, 22), 46.5898},
    {"H2", Body::Moon, zurich, utc(2016, 2, 21, 0, 0), 49.7236},
    {"H2", Body::Moon, zurich, utc(2016, 2, 21, 5, 0), 3.3736},
    {"H2", Body::Moon, zurich, utc(2016, 2, 21, 11, 0), -30.4311},
    {"H2", Body::Moon, zurich, utc(2016, 2, 21, 21, 0), 45.9416},
    {"H2", Body::Moon, southPacific, utc(2016, 2, 18, 2, 51), -0.8156},
    {"H2", Body::Moon, southPacific, utc(2016, 2, 18, 4, 32), 0.8171},
    {"H2", Body::Moon, southPacific, utc(2016, 2, 18, 6, 13), -0.8551},
    {"H2", Body::Moon, northCanada, utc(1900, 2, 18, 6, 7), -0.7586},
    {"H2", Body::Moon, northCanada, utc(1900, 2, 18, 10, 35), 10.3785},
    {"H2", Body::Moon, northCanada, utc(1900, 2, 18, 15, 0), -0.8362},
    {"H3", Body::Moon, louisville, utc(2020, 3, 14, 16, 43, 22), -16.7669},
    {"H4", Body::Moon, florida, utc(1995, 12, 31), 67.9794},
    {"H4", Body::Moon, florida, utc(1996, 3, 20), -0.0391},
    {"H4", Body::Moon, florida, utc(1997, 10, 11), 44.1990},
    {"H4", Body::Moon, florida, utc(1999, 7, 13), 0.8199},
    {"H4", Body::Moon, florida, utc(2012, 4, 5), 27.4969},
    {"H4", Body::Moon, florida, utc(2013, 1, 20), 77.0432},
    {"H4", Body::Moon, florida, utc(2014, 7, 14), -18.6323},
    {"H4", Body::Moon, florida, utc(2015, 3, 21), 1.1855},
    {"H4", Body::Moon, florida, utc(2016, 1, 15), 44.8643},
    {"H4", Body::Moon, florida, utc(2024, 4, 12), 39.8869},
    {"H4", Body::Moon, florida, utc(2025, 2, 6), 83.9092},
    {"H4", Body::Moon, florida, utc(2026, 4, 2), 4.4732},
    {"H4", Body::Moon, florida, utc(2027, 7, 16), 14.7811},
};

// The accuracy goal: the Sun within 0.05 degree, the Moon within 0.2.
TEST(SunMoon, AltitudesAgreeWithJplHorizons)
{
    for (const HorizonsElevation& row : horizonsTable) {
        SCOPED_TRACE(std::string("[") + row.Source + "] " + text(row.Moment) + " at " +
                     std::to_string(row.Site.Latitude) + ", " + std::to_string(row.Site.Longitude));
        if (row.What == Body::Sun) {
            EXPECT_NEAR(SunAltitude(row.Site, row.Moment), row.Elevation, 0.05);
        } else {
            EXPECT_NEAR(MoonAltitude(row.Site, row.Moment), row.Elevation, 0.2);
        }
    }
}

TEST(SunMoon, SkyAtGivesTheSameAltitudes)
{
    const HorizonsElevation& sun = horizonsTable[2];
    const HorizonsElevation& moon = horizonsTable[16];
    EXPECT_NEAR(SkyAt(sun.Site, sun.Moment).SunAltitude, sun.Elevation, 0.05);
    EXPECT_NEAR(SkyAt(moon.Site, moon.Moment).MoonAltitude, moon.Elevation, 0.2);
}

// The Moon's phase angle seen from the Earth's centre ("S-T-O") and the
// illuminated fraction that follows from it, against a geocentric Horizons
// table: cosinekitty/astronomy, generate/magnitude/Moon.txt (DE431mx).
TEST(SunMoon, PhaseAngleAndIlluminationAgreeWithJplHorizons)
{
    const struct {
        TUtcTime Moment;
        double PhaseAngle;
    } rows[] = {
        {utc(2010, 1, 1), 2.8785},    {utc(2010, 1, 7), 84.2880},   {utc(2010, 1, 15), 176.7431},
        {utc(2010, 6, 20), 79.2879},  {utc(2019, 4, 12), 100.0578}, {utc(2019, 7, 17), 1.3100},
        {utc(2019, 10, 21), 83.2072}, {utc(2020, 1, 25), 177.3586},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(text(row.Moment));
        const TSkyState sky = SkyAt(zurich, row.Moment);
        EXPECT_NEAR(sky.MoonPhaseAngle, row.PhaseAngle, 0.1);
        const double illuminated = (1 + std::cos(row.PhaseAngle * 3.14159265358979 / 180)) / 2;
        EXPECT_NEAR(sky.MoonIllumination, illuminated, 0.002);
    }
}

TEST(SunMoon, OneMeridianOnBothSidesOfTheDateLine)
{
    const TUtcTime moment = utc(2024, 11, 3, 8, 30);
    for (const double latitude : {-41.3, 0.0, 64.8}) {
        const TGeoPosition east{latitude, 180, 0};
        const TGeoPosition west{latitude, -180, 0};
        EXPECT_NEAR(SunAltitude(east, moment), SunAltitude(west, moment), 1e-9);
        EXPECT_NEAR(MoonAltitude(east, moment), MoonAltitude(west, moment), 1e-9);
    }
}

TEST(Twilight, ClassesAtTheirBoundaries)
{
    const struct {
        double SunAltitude;
        TTwilight Expected;
        const char* Name;
    } cases[] = {
        {90, TTwilight::Day, "day"},
        {0, TTwilight::Day, "day"},
        {-50.0 / 60 + 1e-9, TTwilight::Day, "day"},
        {-50.0 / 60, TTwilight::Civil, "civil"},
        {-6, TTwilight::Civil, "civil"},
        {-6 - 1e-9, TTwilight::Nautical, "nautical"},
        {-12, TTwilight::Nautical, "nautical"},
        {-12 - 1e-9, TTwilight::Astronomical, "astronomical"},
        {-18, TTwilight::Astronomical, "astronomical"},
        {-18 - 1e-9, TTwilight::Night, "night"},
        {-90, TTwilight::Night, "night"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SunAltitude);
        EXPECT_EQ(TwilightFor(c.SunAltitude), c.Expected);
        EXPECT_STREQ(TwilightName(TwilightFor(c.SunAltitude)), c.Name);
    }
}

// The periods cover the span without gap or overlap, and each one's class
// holds inside it and changes at its boundaries.
TEST(TwilightPeriods, CoverTheSpanAndChangeAtTheirBoundaries)
{
    const TGeoPosition madrid{40.45, -3.73, 650};
    const TUtcTime from = utc(2026, 3, 28, 12);
    const TUtcTime to = utc(2026, 3, 29, 12);
    const auto periods = TwilightPeriods(madrid, from, to);
    ASSERT_FALSE(periods.empty());
    EXPECT_EQ(periods.front().Begin, from);
    EXPECT_EQ(periods.back().End, to);
    const TTwilight expectedOrder[] = {
        TTwilight::Day,          TTwilight::Civil, TTwilight::Nautical,
        TTwilight::Astronomical, TTwilight::Night, TTwilight::Astronomical,
        TTwilight::Nautical,     TTwilight::Civil, TTwilight::Day,
    };
    ASSERT_EQ(periods.size(), std::size(expectedOrder));
    for (std::size_t i = 0; i < periods.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(periods[i].Twilight, expectedOrder[i]);
        EXPECT_LT(periods[i].Begin, periods[i].End);
        if (i > 0) {
            EXPECT_EQ(periods[i].Begin, periods[i - 1].End);
            // Just before the boundary the old class holds, a second after
            // it the new one.
            EXPECT_EQ(TwilightFor(SunAltitude(madrid, periods[i].Begin - seconds(2))),
                      periods[i - 1].Twilight);
            EXPECT_EQ(TwilightFor(SunAltitude(madrid, periods[i].Begin + seconds(1))),
                      periods[i].Twilight);
        }
        const TUtcTime middle = periods[i].Begin + (periods[i].End - periods[i].Begin) / 2;
        EXPECT_EQ(TwilightFor(SunAltitude(madrid, middle)), periods[i].Twilight);
    }
}

TEST(TwilightPeriods, EdgeSpans)
{
    const TGeoPosition svalbard{78.2, 15.6, 0};
    // Midnight sun: one day-long period.
    const auto summer = TwilightPeriods(svalbard, utc(2025, 6, 21), utc(2025, 6, 22));
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(summer[0].Twilight, TTwilight::Day);
    // A span shorter than the sampling step still gets its class.
    const auto instant = TwilightPeriods(svalbard, utc(2025, 12, 21), utc(2025, 12, 21, 0, 0, 1));
    ASSERT_EQ(instant.size(), 1u);
    EXPECT_EQ(instant[0].Twilight, TTwilight::Night);
    EXPECT_TRUE(TwilightPeriods(svalbard, utc(2025, 1, 2), utc(2025, 1, 1)).empty());
    EXPECT_TRUE(TwilightPeriods(svalbard, utc(2025, 1, 1), utc(2025, 1, 1)).empty());
    EXPECT_TRUE(MoonUpPeriods(svalbard, utc(2025, 1, 1), utc(2025, 1, 1)).empty());
}

// Sunrise and sunset are where the day period begins and ends. The times
// are the US Naval Observatory's "Rise and Set for the Sun for 2019" at
// W150 00, S60 00, in Universal Time, as kept in cosinekitty/astronomy,
// generate/riseset/sun_2019_W150_S60.html. They are rounded to the minute,
// so a boundary may lie up to half a minute away, and a little more where
// the Sun rises at a shallow angle.
TEST(TwilightPeriods, DayBeginsAndEndsAtTheNavalObservatorysSunriseAndSunset)
{
    const TGeoPosition site{-60, -150, 0};
    const struct {
        TUtcTime Event;
        bool Rise;
    } events[] = {
        {utc(2019, 1, 1, 12, 43), true},   {utc(2019, 1, 1, 7, 24), false},
        {utc(2019, 3, 15, 15, 48), true},  {utc(2019, 3, 15, 4, 31), false},
        {utc(2019, 6, 21, 19, 6), true},   {utc(2019, 6, 21, 0, 58), false},
        {utc(2019, 9, 22, 15, 48), true},  {utc(2019, 9, 22, 3, 56), false},
        {utc(2019, 12, 31, 12, 41), true}, {utc(2019, 12, 31, 7, 24), false},
    };
    for (const auto& event : events) {
        SCOPED_TRACE(text(event.Event));
        const auto periods =
            TwilightPeriods(site, event.Event - minutes(20), event.Event + minutes(20));
        ASSERT_EQ(periods.size(), 2u);
        EXPECT_EQ(periods[0].Twilight, event.Rise ? TTwilight::Civil : TTwilight::Day);
        EXPECT_EQ(periods[1].Twilight, event.Rise ? TTwilight::Day : TTwilight::Civil);
        EXPECT_LE(abs(periods[1].Begin - event.Event), seconds(60));
    }
}

// Moonrise and moonset from the US Naval Observatory's "Rise and Set for the
// Moon for 2050" at E150 00, S45 00, in Universal Time (cosinekitty/
// astronomy, generate/riseset/moon_2050_E150_S45.html). The Naval
// Observatory counts the upper limb on the horizon with 34' of refraction,
// as MoonUp does.
TEST(MoonUpPeriods, BeginAndEndAtTheNavalObservatorysMoonriseAndMoonset)
{
    const TGeoPosition site{-45, 150, 0};
    const struct {
        TUtcTime Rise;
        TUtcTime Set;
    } nights[] = {
        {utc(2050, 1, 1, 3, 12), utc(2050, 1, 1, 13, 55)},
        {utc(2050, 4, 15, 13, 59), utc(2050, 4, 16, 4, 11)},
        {utc(2050, 7, 20, 22, 12), utc(2050, 7, 21, 9, 19)},
        {utc(2050, 10, 10, 16, 49), utc(2050, 10, 11, 3, 57)},
    };
    for (const auto& night : nights) {
        SCOPED_TRACE(text(night.Rise));
        const auto up = MoonUpPeriods(site, night.Rise - hours(1), night.Set + hours(1));
        ASSERT_EQ(up.size(), 1u);
        EXPECT_LE(abs(up[0].Begin - night.Rise), seconds(60));
        EXPECT_LE(abs(up[0].End - night.Set), seconds(60));
    }
}

TEST(MoonUpPeriods, AreClippedToTheSpan)
{
    const TGeoPosition site{-45, 150, 0};
    // Up at both ends: one span from the beginning to the end.
    const TUtcTime from = utc(2050, 1, 1, 5);
    const TUtcTime to = utc(2050, 1, 1, 12);
    const auto up = MoonUpPeriods(site, from, to);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].Begin, from);
    EXPECT_EQ(up[0].End, to);
    EXPECT_TRUE(SkyAt(site, from).MoonUp);
    EXPECT_FALSE(SkyAt(site, utc(2050, 1, 1, 20)).MoonUp);
}

// libnova keeps static results of its last call; the window's worker and the
// logger's threads ask for the sky at the same time. (Its caches also reuse
// a result for a moment close to the last one, so results agree to far
// below the accuracy, not to the last bit.)
TEST(SunMoon, ThreadsGetTheSameSkyAsOneThread)
{
    const HorizonsElevation* rows[] = {&horizonsTable[0], &horizonsTable[9], &horizonsTable[20],
                                       &horizonsTable[28]};
    std::vector<TSkyState> alone;
    for (const auto* row : rows)
        alone.push_back(SkyAt(row->Site, row->Moment));

    std::vector<std::thread> threads;
    std::vector<int> mismatches(std::size(rows), 0);
    for (std::size_t t = 0; t < std::size(rows); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const TSkyState sky = SkyAt(rows[t]->Site, rows[t]->Moment);
                if (std::abs(sky.SunAltitude - alone[t].SunAltitude) > 1e-4 ||
                    std::abs(sky.MoonAltitude - alone[t].MoonAltitude) > 1e-4 ||
                    std::abs(sky.MoonPhaseAngle - alone[t].MoonPhaseAngle) > 1e-4)
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
