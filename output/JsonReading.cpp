#include "output/JsonReading.h"

#include "astro/SunMoon.h"
#include "platform/DateTime.h"

#include <cmath>

namespace {

template <typename T>
nlohmann::ordered_json optionalNumber(const std::optional<T>& value)
{
    if (!value)
        return nullptr;
    return *value;
}

// The value to the given number of decimals: the altitudes are good to a
// few thousandths of a degree, and more digits would only be noise.
double roundedTo(double value, double scale)
{
    return std::round(value * scale) / scale;
}

} // namespace

nlohmann::ordered_json ReadingToJson(const TReading& Reading,
                                     const std::optional<TGeoPosition>& Site)
{
    nlohmann::ordered_json json;
    json["time_utc"] = isoUtcText(Reading.TimeUtc);
    json["time_local"] = isoLocalText(Reading.TimeUtc, Reading.UtcOffsetSeconds);
    json["brightness"] = Reading.Brightness;
    json["temperature"] = Reading.Temperature;
    json["nelm"] = Reading.Nelm;
    json["frequency_hz"] = optionalNumber(Reading.FrequencyHz);
    json["counts"] = optionalNumber(Reading.Counts);
    json["period_s"] = optionalNumber(Reading.PeriodS);
    json["protocol"] = Reading.Protocol;
    json["model"] = Reading.Model;
    json["feature"] = Reading.Feature;
    json["serial"] = Reading.Serial;
    json["meter"] = Reading.Meter;
    if (Site) {
        const TSkyState sky = SkyAt(*Site, Reading.TimeUtc);
        json["sun_altitude"] = roundedTo(sky.SunAltitude, 1000);
        json["moon_altitude"] = roundedTo(sky.MoonAltitude, 1000);
        json["moon_illumination"] = roundedTo(sky.MoonIllumination * 100, 100);
        json["twilight"] = TwilightName(sky.Twilight);
    }
    return json;
}

std::string ReadingJsonText(const TReading& Reading, const std::optional<TGeoPosition>& Site)
{
    return ReadingToJson(Reading, Site)
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

const nlohmann::json& member(const nlohmann::json& json, const char* key)
{
    const auto found = json.find(key);
    if (found == json.end())
        throw EReadingJson(std::string("The reading has no \"") + key + "\".");
    return *found;
}

[[noreturn]] void notA(const char* key, const char* kind)
{
    throw EReadingJson(std::string("The reading's \"") + key + "\" is not " + kind + ".");
}

double number(const nlohmann::json& json, const char* key)
{
    const nlohmann::json& value = member(json, key);
    if (!value.is_number())
        notA(key, "a number");
    return value.get<double>();
}

std::optional<double> optionalNumberOf(const nlohmann::json& json, const char* key)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    if (!found->is_number())
        notA(key, "a number");
    return found->get<double>();
}

// Counts are whole numbers of ten digits at most, as the meter sends them.
std::optional<std::int64_t> countsOf(const nlohmann::json& json)
{
    const auto found = json.find("counts");
    if (found == json.end() || found->is_null())
        return std::nullopt;
    constexpr std::int64_t Most = 9999999999;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= Most)
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0 &&
        found->get<std::int64_t>() <= Most)
        return found->get<std::int64_t>();
    notA("counts", "a whole number of 0 to 9999999999");
}

std::string text(const nlohmann::json& json, const char* key)
{
    const nlohmann::json& value = member(json, key);
    if (!value.is_string())
        notA(key, "a text");
    return value.get<std::string>();
}

} // namespace

TReading ReadingFromJson(const nlohmann::json& Json)
{
    if (!Json.is_object())
        throw EReadingJson("The reading is not a JSON object.");
    TReading reading;
    int offsetUtc = 0;
    if (!isoTextToTime(text(Json, "time_utc"), reading.TimeUtc, &offsetUtc) || offsetUtc != 0)
        notA("time_utc", "a UTC time");
    TUtcTime local{};
    if (!isoTextToTime(text(Json, "time_local"), local, &reading.UtcOffsetSeconds))
        notA("time_local", "a time with its offset from UTC");
    if (local != reading.TimeUtc)
        throw EReadingJson(
            "The reading's \"time_local\" and \"time_utc\" are not the same moment.");
    reading.Timestamp = dateTimeAtOffset(reading.TimeUtc, reading.UtcOffsetSeconds);
    reading.Brightness = number(Json, "brightness");
    reading.Temperature = number(Json, "temperature");
    reading.Nelm = number(Json, "nelm");
    reading.FrequencyHz = optionalNumberOf(Json, "frequency_hz");
    reading.Counts = countsOf(Json);
    reading.PeriodS = optionalNumberOf(Json, "period_s");
    reading.Protocol = text(Json, "protocol");
    reading.Model = text(Json, "model");
    reading.Feature = text(Json, "feature");
    reading.Serial = text(Json, "serial");
    reading.Meter = text(Json, "meter");
    reading.Stage = TReadingStage::Complete;
    return reading;
}

TReading ReadingFromJsonText(std::string_view Text)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(Text);
    } catch (const nlohmann::json::exception&) {
        throw EReadingJson("The reading is not JSON text.");
    }
    return ReadingFromJson(json);
}
