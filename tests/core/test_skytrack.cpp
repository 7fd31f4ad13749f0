// The Sun and the Moon along many moments (SkyTrack) against the full
// computation at each of them (SkyAt), at sites north and south, over a
// month of the Moon's phases.
#include "astro/SkyTrack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono;

TEST(SkyTrack, AgreesWithTheFullComputation)
{
    const TGeoPosition sites[] = {
        {40.4168, -3.7038, 650}, {-33.86, 151.21, 40}, {69.65, 18.96, 10}, {0.0, -78.5, 2800}};
    const TUtcTime from = TUtcTime(sys_days(year(2026) / 10 / 1));
    for (const TGeoPosition& site : sites) {
        SCOPED_TRACE(site.Latitude);
        TSkyTrack track(site);
        double worstSun = 0;
        double worstMoon = 0;
        double worstIllumination = 0;
        for (TUtcTime moment = from; moment < from + days(30); moment += minutes(97)) {
            const TSkyState fast = track.At(moment);
            const TSkyState full = SkyAt(site, moment);
            worstSun = std::max(worstSun, std::abs(fast.SunAltitude - full.SunAltitude));
            worstMoon = std::max(worstMoon, std::abs(fast.MoonAltitude - full.MoonAltitude));
            worstIllumination = std::max(worstIllumination,
                                         std::abs(fast.MoonIllumination - full.MoonIllumination));
            EXPECT_EQ(fast.Twilight, full.Twilight) << full.SunAltitude;
            EXPECT_DOUBLE_EQ(track.SunAltitudeAt(moment), fast.SunAltitude);
        }
        EXPECT_LT(worstSun, 0.01);
        EXPECT_LT(worstMoon, 0.02);
        EXPECT_LT(worstIllumination, 0.002);
        RecordProperty("worst_sun_deg", std::to_string(worstSun));
        RecordProperty("worst_moon_deg", std::to_string(worstMoon));
    }
}

} // namespace
