// A reading read back from the JSON object that another program published.
#include "output/JsonReading.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
using Json = nlohmann::json;

// Built from two raw replies instead of field by field, so the unit texts and the numbers come
// from the same parsing the program uses. The milliseconds matter: the round trip compares TimeUtc
// exactly, and an object that dropped the .123 would fail there.
TReading takenReading()
{
    TReading reading;
    reading.Meter = "192.0.2.50:10001";
    SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,00003911");
    SetReadingUnitData(reading, "r, 18.73m,0000000004Hz,0000130978c,0000000.284s,-003.5C",
                       sys_days(year(2026) / 12 / 17) + hours(21) + minutes(5) + seconds(7) +
                           milliseconds(123));
    return reading;
}

// A text that is accepted gives "no error", so a case that should have been refused fails with a
// readable difference. Exceptions of other types pass through and fail the test.
std::string jsonError(const std::string& text)
{
    try {
        ReadingFromJsonText(text);
    } catch (const EReadingJson& error) {
        return error.Message();
    }
    return "no error";
}

// Everything the object carries comes back; the raw replies are not in it.
TEST(ReadingFromJson, TheObjectGivesBackTheReading)
{
    // The second reading has no frequency and no counts. Both must come back empty, not as 0, and
    // must not keep the reading from being Complete.
    TReading missing = takenReading();
    missing.FrequencyHz.reset();
    missing.Counts.reset();
    for (const TReading& sent : {takenReading(), missing}) {
        const TReading back = ReadingFromJsonText(ReadingJsonText(sent));
        EXPECT_EQ(back.Stage, TReadingStage::Complete);
        EXPECT_EQ(back.TimeUtc, sent.TimeUtc);
        EXPECT_EQ(back.UtcOffsetSeconds, sent.UtcOffsetSeconds);
        EXPECT_DOUBLE_EQ(back.Timestamp, sent.Timestamp);
        EXPECT_EQ(back.Brightness, sent.Brightness);
        EXPECT_EQ(back.Temperature, sent.Temperature);
        EXPECT_EQ(back.Nelm, sent.Nelm);
        EXPECT_EQ(back.FrequencyHz, sent.FrequencyHz);
        EXPECT_EQ(back.Counts, sent.Counts);
        EXPECT_EQ(back.PeriodS, sent.PeriodS);
        EXPECT_EQ(back.Protocol, sent.Protocol);
        EXPECT_EQ(back.Model, sent.Model);
        EXPECT_EQ(back.Feature, sent.Feature);
        EXPECT_EQ(back.Serial, sent.Serial);
        EXPECT_EQ(back.Meter, sent.Meter);
        EXPECT_TRUE(back.UnitInfo.empty());
        EXPECT_TRUE(back.UnitData.empty());
        // And it makes the same object again.
        EXPECT_EQ(ReadingJsonText(back), ReadingJsonText(sent));
    }
}

TEST(ReadingFromJson, KeysOfOtherFieldsAreSkipped)
{
    // Only the serial is checked, because the point is that two unknown keys, one a number and one
    // a text, do not get the object refused.
    Json json = ReadingToJson(takenReading());
    json["sun_altitude"] = -31.2;
    json["twilight"] = "night";
    EXPECT_EQ(ReadingFromJson(json).Serial, "00003911");
}

TEST(ReadingFromJson, WhatIsNoReadingIsNamed)
{
    const Json good = ReadingToJson(takenReading());
    // Works on a copy of the good object, so each case is wrong in one key only and the expected
    // message can have no other cause.
    auto with = [&](const char* key, const Json& value) {
        Json json = good;
        json[key] = value;
        return json.dump();
    };
    auto without = [&](const char* key) {
        Json json = good;
        json.erase(key);
        return json.dump();
    };
    struct Case {
        std::string Text;
        std::string Expected;
    };
    // The last counts value is 2^64 - 1, more than a signed 64-bit integer holds; converted
    // carelessly it would turn into -1. The time_utc with +01:00 is the reading's own moment,
    // 22:05:07 - 1 h = 21:05:07 UTC, and is still refused, because that key has to be written as
    // UTC. In time_local an offset is required, and +02:00 would make it 20:05:07 UTC, an hour off
    // time_utc.
    const std::vector<Case> cases = {
        {"", "The reading is not JSON text."},
        {"{\"time_utc\":", "The reading is not JSON text."},
        {"[1, 2]", "The reading is not a JSON object."},
        {"\"18.73\"", "The reading is not a JSON object."},
        {without("time_utc"), "The reading has no \"time_utc\"."},
        {without("brightness"), "The reading has no \"brightness\"."},
        {without("serial"), "The reading has no \"serial\"."},
        {with("brightness", "18.73"), "The reading's \"brightness\" is not a number."},
        {with("temperature", nullptr), "The reading's \"temperature\" is not a number."},
        {with("counts", 1.5), "The reading's \"counts\" is not a whole number of 0 to 9999999999."},
        {with("counts", -1), "The reading's \"counts\" is not a whole number of 0 to 9999999999."},
        {with("counts", 18446744073709551615ull),
         "The reading's \"counts\" is not a whole number of 0 to 9999999999."},
        {with("frequency_hz", "4"), "The reading's \"frequency_hz\" is not a number."},
        {with("model", 3), "The reading's \"model\" is not a text."},
        {with("time_utc", "2026-12-17T22:05:07.123+01:00"),
         "The reading's \"time_utc\" is not a UTC time."},
        {with("time_utc", "yesterday"), "The reading's \"time_utc\" is not a UTC time."},
        {with("time_local", "2026-12-17T22:05:07.123"),
         "The reading's \"time_local\" is not a time with its offset from UTC."},
        {with("time_local", "2026-12-17T22:05:07.123+02:00"),
         "The reading's \"time_local\" and \"time_utc\" are not the same moment."},
    };
    for (const Case& c : cases) {
        // The cases have no names, so the JSON text itself tells which one failed.
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(jsonError(c.Text), c.Expected);
    }
}

} // namespace
