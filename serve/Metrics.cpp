#include "serve/Metrics.h"

#include "platform/Conversions.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// The length of the UTF-8 sequence that begins Text, or 0 when it is not
// one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8Sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char limitLow = i == 1 ? low : 0x80;
        const unsigned char limitHigh = i == 1 ? high : 0xBF;
        if (byte(i) < limitLow || byte(i) > limitHigh)
            return 0;
    }
    return length;
}

std::string number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return floatToStr(value);
}

using TLabels = std::vector<std::pair<std::string, std::string>>;

std::string labelText(const TLabels& labels)
{
    std::string text;
    for (const auto& [name, value] : labels)
        text += (text.empty() ? "{" : ",") + name + "=\"" + MetricsLabelValue(value) + "\"";
    return text.empty() ? text : text + "}";
}

// One family: its HELP and TYPE lines and a line a series; nothing when it
// has no series.
class TFamily {
public:
    TFamily(std::string name, std::string type, std::string help)
        : FName(std::move(name))
        , FType(std::move(type))
        , FHelp(std::move(help))
    {}
    void add(const TLabels& labels, const std::string& value)
    {
        FLines += FName + labelText(labels) + " " + value + "\n";
    }
    void writeTo(std::string& text) const
    {
        if (FLines.empty())
            return;
        text += "# HELP " + FName + " " + FHelp + "\n";
        text += "# TYPE " + FName + " " + FType + "\n";
        text += FLines;
    }

private:
    std::string FName;
    std::string FType;
    std::string FHelp;
    std::string FLines;
};

} // namespace

std::string MetricsLabelValue(std::string_view Text)
{
    std::string value;
    value.reserve(Text.size());
    while (!Text.empty()) {
        const std::size_t length = utf8Sequence(Text);
        if (length == 0) {
            value += "\xEF\xBF\xBD";
            Text.remove_prefix(1);
            continue;
        }
        const char c = Text.front();
        if (c == '\\')
            value += "\\\\";
        else if (c == '"')
            value += "\\\"";
        else if (c == '\n')
            value += "\\n";
        else
            value.append(Text.substr(0, length));
        Text.remove_prefix(length);
    }
    return value;
}

std::string MetricsText(const TLiveSnapshot& Snapshot)
{
    TFamily brightness("lumivar_sky_brightness_mag_per_arcsec2", "gauge",
                       "Sky brightness of the meter's last reading, in magnitudes per square arc "
                       "second (darker is larger).");
    TFamily temperature("lumivar_sensor_temperature_celsius", "gauge",
                        "Temperature of the meter's sensor at its last reading.");
    TFamily timestamp("lumivar_last_reading_timestamp_seconds", "gauge",
                      "UTC time of the meter's last reading, in seconds since 1970.");
    TFamily readings("lumivar_readings_total", "counter",
                     "Readings taken from the meter since the logger started.");
    TFamily errors("lumivar_read_errors_total", "counter",
                   "Readings of the meter that failed since the logger started.");
    TFamily info("lumivar_meter_info", "gauge",
                 "The meter's unit information as it sent it; the value is always 1.");
    TFamily queued("lumivar_mqtt_queued_readings", "gauge",
                   "Readings waiting in the queue for the MQTT broker.");

    for (const TMeterLive& meter : Snapshot.Meters) {
        const std::string serial = meter.Last ? meter.Last->Serial : "";
        const TLabels labels{{"meter", meter.Meter}, {"serial", serial}};
        if (meter.Last) {
            const TReading& last = *meter.Last;
            brightness.add(labels, number(last.Brightness));
            temperature.add(labels, number(last.Temperature));
            const auto ms = last.TimeUtc.time_since_epoch().count();
            timestamp.add(labels, number(static_cast<double>(ms) / 1000.0));
            info.add({{"meter", meter.Meter},
                      {"serial", serial},
                      {"model", last.Model},
                      {"feature", last.Feature},
                      {"protocol", last.Protocol}},
                     "1");
        }
        if (Snapshot.Logging) {
            readings.add(labels, std::to_string(meter.Readings));
            errors.add(labels, std::to_string(meter.Errors));
        }
    }
    if (Snapshot.Mqtt)
        queued.add({}, std::to_string(Snapshot.Mqtt->Queued));

    std::string text;
    for (const TFamily* family :
         {&brightness, &temperature, &timestamp, &readings, &errors, &info, &queued})
        family->writeTo(text);
    return text;
}
