// The observing site: its values, their checks and messages, and its zone.
#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;

// The message an action throws as ESite, or empty text when it throws none.
template <typename Action>
std::string siteError(Action action)
{
    try {
        action();
    } catch (const ESite& error) {
        return error.Message();
    }
    return {};
}

TEST(SiteValues, NumbersAsTyped)
{
    const struct {
        const char* Text;
        double (*Parse)(std::string_view);
        std::optional<double> Expected; // nothing: refused
    } cases[] = {
        {"40.4470", ParseLatitude, 40.447},
        {" -33.8688 ", ParseLatitude, -33.8688},
        {"90", ParseLatitude, 90},
        {"-90", ParseLatitude, -90},
        {"+1e1", ParseLatitude, 10},
        {"90.0001", ParseLatitude, std::nullopt},
        {"-91", ParseLatitude, std::nullopt},
        {"40,447", ParseLatitude, std::nullopt},
        {"", ParseLatitude, std::nullopt},
        {"north", ParseLatitude, std::nullopt},
        {"nan", ParseLatitude, std::nullopt},
        {"1e999", ParseLatitude, std::nullopt},
        {"180", ParseLongitude, 180},
        {"-180", ParseLongitude, -180},
        {"-3.726", ParseLongitude, -3.726},
        {"180.5", ParseLongitude, std::nullopt},
        {"-181", ParseLongitude, std::nullopt},
        {"650", ParseElevation, 650},
        {"-430", ParseElevation, -430},
        {"10000", ParseElevation, 10000},
        {"10001", ParseElevation, std::nullopt},
        {"650 m", ParseElevation, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Expected) {
            EXPECT_DOUBLE_EQ(c.Parse(c.Text), *c.Expected);
        } else {
            const std::string message = siteError([&] { c.Parse(c.Text); });
            EXPECT_NE(message.find(std::string("'") + c.Text + "'"), std::string::npos) << message;
        }
    }
}

TEST(SiteValues, MessagesSayWhatAValueMayBe)
{
    EXPECT_EQ(siteError([] { ParseLatitude("95"); }),
              "The latitude must be a number of degrees from -90 to 90, north positive, with "
              "\".\" as the decimal point, not '95'.");
    EXPECT_EQ(siteError([] { ParseLongitude("200"); }),
              "The longitude must be a number of degrees from -180 to 180, east positive, with "
              "\".\" as the decimal point, not '200'.");
    EXPECT_EQ(siteError([] { CheckTimeZoneName("Europe/Atlantis"); }),
              "'Europe/Atlantis' is not a time zone this system knows. Give an IANA zone name "
              "such as Europe/Madrid or Australia/Sydney, or leave the time zone empty for the "
              "system's own.");
    EXPECT_EQ(siteError([] { CheckInstrumentId("../../etc/x"); }),
              "The instrument ID names the data files, so it may hold only letters without "
              "accents, digits, blanks and the characters - _ . + ( ), not '../../etc/x'.");
}

TEST(SiteValues, TextsTheFormatCanHold)
{
    const struct {
        const char* Id;
        bool Good;
    } ids[] = {
        {"", true},
        {"Madrid-CC_01", true},
        {"SQM LE (roof) v1.2+", true},
        {".hidden", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"tab\there", false},
        {"Ma\xc3\xb1"
         "ana",
         false},
        {"x;y", false},
    };
    for (const auto& id : ids) {
        SCOPED_TRACE(id.Id);
        EXPECT_EQ(siteError([&] { CheckInstrumentId(id.Id); }).empty(), id.Good);
    }
    EXPECT_FALSE(siteError([] { CheckInstrumentId(std::string(65, 'x')); }).empty());

    // Texts in UTF-8, their lengths in characters; not UTF-8 (a Latin-1
    // byte, a surrogate, beyond U+10FFFF) or with a control character, no.
    const std::string a = "\xc3\xa5";           // two bytes
    const std::string cat = "\xf0\x9f\x90\x88"; // four bytes
    auto times = [](const std::string& text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };

    for (const char* text : {"Madrid - Casa de Campo", "Norway/Troms\xc3\xb8", "Jos\xc3\xa9",
                             "\xe6\x9d\xb1\xe4\xba\xac", "\xf0\x9f\x94\xad 60\xc2\xb0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(siteError([&] { CheckSiteText("location name", text); }), "");
    }
    for (const char* text : {"line\r\nbreak", "tab\there", "Troms\xf8", "\xed\xa0\x80",
                             "a\xe2\x80\xa8"
                             "b",
                             "\x7f", "\xf4\x90\x80\x80", "a\xc2\x85", "\xc0\xaf", "Troms\xc3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(siteError([&] { CheckSiteText("location name", text); }),
                  "The location name may hold letters, digits, blanks and punctuation, in UTF-8, "
                  "but no tabs, line breaks or other control characters.");
    }
    EXPECT_TRUE(siteError([] { CheckSiteText("data supplier", std::string(100, 'x')); }).empty());
    EXPECT_TRUE(siteError([&] { CheckSiteText("data supplier", times(cat, 100)); }).empty());
    EXPECT_EQ(siteError([] { CheckSiteText("data supplier", std::string(101, 'x')); }),
              "The data supplier may be at most 100 characters long.");
    EXPECT_EQ(siteError([&] { CheckSiteText("data supplier", times(a, 101)); }),
              "The data supplier may be at most 100 characters long.");

    EXPECT_TRUE(siteError([] { CheckFieldOfView("20"); }).empty());
    EXPECT_FALSE(siteError([] { CheckFieldOfView("0"); }).empty());
    EXPECT_FALSE(siteError([] { CheckFieldOfView("wide"); }).empty());
    EXPECT_TRUE(siteError([] { CheckCoverOffset("-0.11"); }).empty());
    EXPECT_FALSE(siteError([] { CheckCoverOffset("0,11"); }).empty());
}

TEST(SiteValues, WholeSite)
{
    TSite site;
    EXPECT_TRUE(siteError([&] { CheckSite(site); }).empty());
    EXPECT_FALSE(site.Position());

    site.Latitude = -33.8688;
    EXPECT_EQ(siteError([&] { CheckSite(site); }),
              "Give both the latitude and the longitude of the site, or neither.");
    site.Longitude = 151.2093;
    site.Elevation = 58;
    site.TimeZone = "Australia/Sydney";
    EXPECT_TRUE(siteError([&] { CheckSite(site); }).empty());
    ASSERT_TRUE(site.Position());
    EXPECT_DOUBLE_EQ(site.Position()->Longitude, 151.2093);

    site.Longitude = 190;
    EXPECT_FALSE(siteError([&] { CheckSite(site); }).empty());
    site.Longitude = 151.2093;
    site.TimeZone = "Sydney";
    EXPECT_FALSE(siteError([&] { CheckSite(site); }).empty());
}

TEST(TimeZone, NamedZonesFollowTheirDaylightSaving)
{
    const struct {
        const char* Zone;
        TUtcTime Moment;
        int OffsetSeconds;
    } cases[] = {
        // Spain goes to summer time on 2026-03-29 at 01:00 UTC.
        {"Europe/Madrid", utc(2026, 3, 29, 0, 59, 59, 999), 3600},
        {"Europe/Madrid", utc(2026, 3, 29, 1), 7200},
        {"Europe/Madrid", utc(2026, 10, 25, 0, 59, 59), 7200},
        {"Europe/Madrid", utc(2026, 10, 25, 1), 3600},
        // New South Wales leaves summer time on 2026-04-05 at 03:00 local,
        // 16:00 UTC the day before, and goes back on 2026-10-04 at 02:00.
        {"Australia/Sydney", utc(2026, 4, 4, 15, 59, 59), 11 * 3600},
        {"Australia/Sydney", utc(2026, 4, 4, 16), 10 * 3600},
        {"Australia/Sydney", utc(2026, 10, 3, 16), 11 * 3600},
        {"Pacific/Kiritimati", utc(2026, 1, 1), 14 * 3600},
        {"Pacific/Pago_Pago", utc(2026, 1, 1), -11 * 3600},
        {"UTC", utc(2026, 1, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Zone) + " " + isoDateTimeText(c.Moment));
        const TTimeZone zone = TTimeZone::Named(c.Zone);
        EXPECT_EQ(zone.Name(), c.Zone);
        EXPECT_EQ(zone.OffsetSeconds(c.Moment), c.OffsetSeconds);
        EXPECT_EQ(zone.ToLocal(c.Moment).time_since_epoch(),
                  c.Moment.time_since_epoch() + seconds(c.OffsetSeconds));
    }
}

TEST(TimeZone, SystemZoneIsTheProcesssLocalTime)
{
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "Australia/Sydney", 1);
    tzset();
    const TTimeZone zone = TTimeZone::System();
    EXPECT_EQ(zone.Name(), "Australia/Sydney");
    EXPECT_EQ(zone.OffsetSeconds(utc(2026, 1, 15)), 11 * 3600);
    EXPECT_EQ(zone.OffsetSeconds(utc(2026, 7, 15)), 10 * 3600);
    setenv("TZ", ":Europe/Madrid", 1);
    tzset();
    EXPECT_EQ(TTimeZone::System().Name(), "Europe/Madrid");
    EXPECT_EQ(TTimeZone::FromName("").OffsetSeconds(utc(2026, 7, 15)), 7200);
    if (old)
        setenv("TZ", old->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TimeZone, IsoTexts)
{
    EXPECT_EQ(isoDateTimeText(utc(2019, 1, 1, 4, 0, 23)), "2019-01-01T04:00:23.000");
    EXPECT_EQ(isoDateTimeText(utc(2026, 12, 31, 23, 59, 59, 999)), "2026-12-31T23:59:59.999");
    EXPECT_EQ(isoDateTimeText(utc(1969, 12, 31, 23, 59, 59, 5)), "1969-12-31T23:59:59.005");
    EXPECT_EQ(isoDateTimeText(TTimeZone::Named("Asia/Kolkata").ToLocal(utc(2026, 3, 1, 20, 0))),
              "2026-03-02T01:30:00.000");
}

TEST(TimeZone, NamesForAChoiceList)
{
    const std::vector<std::string> names = TimeZoneNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* known : {"Europe/Madrid", "Australia/Sydney", "Pacific/Kiritimati", "UTC"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), known)) << known;
    // Every name on the list is one that the site accepts.
    for (const std::string& name : names)
        EXPECT_NO_THROW(CheckTimeZoneName(name)) << name;
}

} // namespace
