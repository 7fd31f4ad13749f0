// One reading as a JSON object, and the time texts it carries.
#include "output/JsonLines.h"
#include "output/JsonReading.h"
#include "platform/DateTime.h"
#include "tests/support/UtcTime.h"
#include "tools/sqm-sim/NightSky.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

TEST(IsoTimeText, UtcAndLocalFormsOfOneMoment)
{
    const struct {
        TUtcTime Moment;
        int Offset;
        std::string Utc, Local;
    } cases[] = {
        {utc(2026, 12, 17, 21, 5, 7, 123), 3600, "2026-12-17T21:05:07.123Z",
         "2026-12-17T22:05:07.123+01:00"},
        // The local date is a day on or back from the UTC date.
        {utc(2026, 12, 31, 23, 30, 0, 5), 5 * 3600 + 30 * 60, "2026-12-31T23:30:00.005Z",
         "2027-01-01T05:00:00.005+05:30"},
        {utc(2024, 3, 1, 2, 0, 0, 999), -(3 * 3600 + 30 * 60), "2024-03-01T02:00:00.999Z",
         "2024-02-29T22:30:00.999-03:30"},
        {utc(2000, 1, 1, 0, 0, 0, 0), 0, "2000-01-01T00:00:00.000Z",
         "2000-01-01T00:00:00.000+00:00"},
        {utc(1969, 12, 31, 23, 59, 59, 1), 0, "1969-12-31T23:59:59.001Z",
         "1969-12-31T23:59:59.001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoUtcText(c.Moment), c.Utc);
        EXPECT_EQ(isoLocalText(c.Moment, c.Offset), c.Local);
    }
}

TReading realReading()
{
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.TimeUtc = utc(2026, 12, 17, 21, 5, 7, 123);
    reading.UtcOffsetSeconds = 3600;
    reading.Brightness = 18.73;
    reading.Temperature = -3.5;
    reading.Nelm = 4.5;
    reading.FrequencyHz = 4;
    reading.Counts = 130978;
    reading.PeriodS = 0.284;
    reading.Protocol = "00000004";
    reading.Model = "00000003";
    reading.Feature = "00000057";
    reading.Serial = "00003911";
    reading.Meter = "192.0.2.50:10001";
    return reading;
}

TEST(JsonReading, TheObjectOfARealReading)
{
    EXPECT_EQ(
        ReadingJsonText(realReading()),
        R"({"time_utc":"2026-12-17T21:05:07.123Z","time_local":"2026-12-17T22:05:07.123+01:00",)"
        R"("brightness":18.73,"temperature":-3.5,"nelm":4.5,"frequency_hz":4.0,)"
        R"("counts":130978,"period_s":0.284,"protocol":"00000004","model":"00000003",)"
        R"("feature":"00000057","serial":"00003911","meter":"192.0.2.50:10001"})");
    EXPECT_EQ(JsonLine(realReading()), ReadingJsonText(realReading()) + "\n");
}

TEST(JsonReading, FieldsThatDidNotConvertAreNull)
{
    TReading reading = realReading();
    reading.FrequencyHz.reset();
    reading.Counts.reset();
    reading.PeriodS.reset();
    const auto json = ReadingToJson(reading);
    EXPECT_TRUE(json["frequency_hz"].is_null());
    EXPECT_TRUE(json["counts"].is_null());
    EXPECT_TRUE(json["period_s"].is_null());
    EXPECT_EQ(json.size(), 13u);
}

TEST(JsonReading, TheSunAndTheMoonWhenTheSitesPositionIsKnown)
{
    // Checked against the simulator's own, simpler Sun and Moon (good to a
    // hundredth of a degree and a degree or two), never against the
    // program's: through a summer day and night at Madrid, hour by hour.
    const TGeoPosition madrid{40.447, -3.726, 650};
    const struct {
        const char* Name;
        double Below; // the class holds down to this altitude of the Sun's centre
    } classes[] = {{"day", -50.0 / 60},
                   {"civil", -6},
                   {"nautical", -12},
                   {"astronomical", -18},
                   {"night", -90}};
    std::set<std::string> seen;
    for (int hour = 0; hour < 24; ++hour) {
        TReading reading = realReading();
        reading.TimeUtc = utc(2026, 6, 21, hour, 30, 0, 0);
        SCOPED_TRACE(isoUtcText(reading.TimeUtc));
        const auto json = ReadingToJson(reading, madrid);

        std::vector<std::string> keys;
        for (const auto& item : json.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys,
                  (std::vector<std::string>{
                      "time_utc", "time_local", "brightness", "temperature", "nelm", "frequency_hz",
                      "counts", "period_s", "protocol", "model", "feature", "serial", "meter",
                      "sun_altitude", "moon_altitude", "moon_illumination", "twilight"}));

        const double unixSeconds =
            static_cast<double>(reading.TimeUtc.time_since_epoch().count()) / 1000;
        const double sun = sqmsim::sunAltitude(madrid.Latitude, madrid.Longitude, unixSeconds);
        EXPECT_NEAR(json["sun_altitude"].get<double>(), sun, 0.05);
        EXPECT_NEAR(json["moon_altitude"].get<double>(),
                    sqmsim::moonAltitude(madrid.Latitude, madrid.Longitude, unixSeconds), 3);
        const double illumination = json["moon_illumination"].get<double>();
        EXPECT_NEAR(illumination, 100 * sqmsim::moonIllumination(unixSeconds), 5);
        EXPECT_GE(illumination, 0);
        EXPECT_LE(illumination, 100);

        // The class of the simulator's Sun, unless it lies too near a boundary
        // for the two models to agree on it.
        const std::string twilight = json["twilight"];
        seen.insert(twilight);
        for (const auto& c : classes) {
            if (std::abs(sun - c.Below) < 0.1)
                break;
            if (sun >= c.Below) {
                EXPECT_EQ(twilight, c.Name) << sun;
                break;
            }
        }
    }
    // Even on the longest day the Sun at Madrid goes below -18 degrees: the
    // day passes through every class.
    EXPECT_EQ(seen, (std::set<std::string>{"day", "civil", "nautical", "astronomical", "night"}));

    // Without a position, none of the four.
    EXPECT_EQ(ReadingToJson(realReading(), std::nullopt).size(), 13u);
    EXPECT_EQ(JsonLine(realReading(), madrid), ReadingJsonText(realReading(), madrid) + "\n");
}

TEST(JsonReading, TextsThatAreNotUtf8StillGiveValidJson)
{
    TReading reading = realReading();
    reading.Serial = "0000\xff\xfe"
                     "11";
    reading.Model = "a \"quoted\"\n text";
    const std::string text = ReadingJsonText(reading);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["serial"], "0000\xEF\xBF\xBD\xEF\xBF\xBD"
                              "11");
    EXPECT_EQ(json["model"], "a \"quoted\"\n text");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(LocaleJsonReading, NumbersKeepTheirPointUnderAnyLocale)
{
    // Run once more under a decimal-comma locale (the de_DE test).
    const std::string text = ReadingJsonText(realReading());
    EXPECT_NE(text.find("\"brightness\":18.73,\"temperature\":-3.5,\"nelm\":4.5,"),
              std::string::npos)
        << text;
}

} // namespace
