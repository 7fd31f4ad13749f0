/*
 * Builds a meter's topic names and the Home Assistant discovery messages that point at them, and
 * checks a prefix or share group for characters that would change a topic's shape. Nothing here
 * talks to a broker or keeps state: texts go in, texts come out. The serial number passes through
 * TopicSerial in each per-meter topic and in the discovery ids, so a config names the same topic
 * that ReadingTopic or NightTopic gives for that meter. Prefix and group are joined in unchanged,
 * so CheckTopicPrefix and CheckShareGroup have to run on them beforehand.
 */
#include "output/MqttTopics.h"

#include "output/MqttSettings.h"
#include "platform/Text.h"
#include "reading/MeterAddress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace mqtt {

namespace {

// A unit text without its leading zeros: "00000057" is 57; "0" stays.
std::string number(const std::string& text)
{
    // A text of zeros has no other character to start from, so "000" gives "0", while an empty
    // text stays empty.
    const auto first = text.find_first_not_of('0');
    if (first == std::string::npos)
        return text.empty() ? text : "0";
    return text.substr(first);
}

// Tells the model from the kind of address alone. An address that does not parse gives the bare
// "SQM" instead of an error, so the discovery configs are still made.
std::string modelName(const std::string& meter)
{
    try {
        return ParseMeterAddress(meter).Kind == TMeterAddress::TKind::Ethernet ? "SQM-LE"
                                                                               : "SQM-LU/LR";
    } catch (const EMeterAddress&) {
        return "SQM";
    }
}

// Bytes that are no UTF-8 would make the whole config unreadable: any text
// from the meter is taken as it is only when it is plain ASCII.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

} // namespace

void CheckTopicPrefix(const std::string& Prefix)
{
    // A broker takes only UTF-8 topics.
    const std::optional<std::u32string> characters = utf8Characters(Prefix);
    // The order matters: front() and back() need a prefix that is not empty, and characters is
    // looked into only once it is known to hold a value. A slash inside is allowed: "home/sky"
    // passes, "/home" and "home/" do not.
    const bool bad = Prefix.empty() || Prefix.front() == '/' || Prefix.back() == '/' ||
                     Prefix.find_first_of("+#") != std::string::npos || !characters ||
                     std::any_of(characters->begin(), characters->end(), isControlCharacter);
    if (bad)
        throw EMqtt("'" + Prefix +
                    "' cannot begin an MQTT topic: give a UTF-8 text without control "
                    "characters, \"+\" or \"#\" that neither begins nor ends with \"/\".");
}

std::string TopicSerial(const std::string& Serial)
{
    // An empty serial number would leave an empty level, as in "lumivar//reading". Meters without
    // one share the topics under "unknown".
    if (Serial.empty())
        return "unknown";
    std::string text = Serial;
    // isalnum is defined only for unsigned char values, hence the cast. Each byte is replaced on
    // its own, so the length stays: "12/3+" becomes "12_3_".
    for (char& c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_')
            c = '_';
    return text;
}

std::string ReadingTopic(const std::string& Prefix, const std::string& Serial)
{
    return Prefix + "/" + TopicSerial(Serial) + "/reading";
}

std::string ReadingTopicFilter(const std::string& Prefix)
{
    // "+" stands for exactly one level, which fits because TopicSerial leaves no "/" in a serial
    // number.
    return Prefix + "/+/reading";
}

void CheckShareGroup(const std::string& Group)
{
    const std::optional<std::u32string> characters = utf8Characters(Group);
    // Unlike a prefix, a group may hold no "/" at all, since it is a single level of the shared
    // filter: "a/b" with the filter "x" would be read as group "a" and filter "b/x".
    const bool bad = Group.empty() || Group.find_first_of("/+#") != std::string::npos ||
                     !characters ||
                     std::any_of(characters->begin(), characters->end(), isControlCharacter);
    if (bad)
        throw EMqtt("'" + Group +
                    "' cannot name a share group: give a UTF-8 text without control "
                    "characters, \"/\", \"+\" or \"#\".");
}

std::string SharedFilter(const std::string& Group, const std::string& Filter)
{
    return "$share/" + Group + "/" + Filter;
}

std::string StatusTopic(const std::string& Prefix, const std::string& Serial)
{
    return Prefix + "/" + TopicSerial(Serial) + "/status";
}

std::string NightTopic(const std::string& Prefix, const std::string& Serial)
{
    return Prefix + "/" + TopicSerial(Serial) + "/night";
}

TDevice DeviceOf(const TReading& Reading)
{
    // Filled by position in the order of TDevice's members. They are all strings, so a swapped
    // pair would still compile.
    return {Reading.Serial, Reading.Model, Reading.Protocol, Reading.Feature, Reading.Meter};
}

// Gives three messages, or six with Nights, each carrying the same device object, whose identifier
// groups the sensors. With the prefix "lumivar" and the serial "00001234", the first goes to
// homeassistant/sensor/lumivar_00001234_brightness/config and names lumivar/00001234/reading as
// its state topic.
std::vector<TMessage> DiscoveryConfigs(const std::string& Prefix, const TDevice& Device,
                                       bool Nights)
{
    using Json = nlohmann::ordered_json;
    const std::string serial = TopicSerial(Device.Serial);
    const std::string id = "lumivar_" + serial;

    Json device;
    device["identifiers"] = Json::array({id});
    device["name"] = "Sky Quality Meter " + printable(number(Device.Serial));
    device["model"] = modelName(Device.Meter);
    device["serial_number"] = printable(Device.Serial);
    // Protocol, model and feature without their zeros: "00000004", "00000003" and "00000049" give
    // "4-3-49".
    device["sw_version"] = printable(number(Device.Protocol) + "-" + number(Device.Model) + "-" +
                                     number(Device.Feature));

    struct Quantity {
        const char* Key; // in the reading's JSON object and in the ids
        const char* Name;
        const char* Unit; // none when empty
        const char* DeviceClass;
        int Precision;
    };
    const Quantity quantities[] = {
        {"brightness", "Brightness", "mag/arcsec\u00B2", "", 2},
        {"temperature", "Temperature", "\u00B0C", "temperature", 1},
        {"nelm", "NELM", "", "", 1},
    };

    std::vector<TMessage> configs;
    for (const Quantity& quantity : quantities) {
        const std::string object = id + "_" + quantity.Key;
        Json config;
        config["name"] = quantity.Name;
        config["unique_id"] = object;
        config["object_id"] = object;
        config["state_topic"] = ReadingTopic(Prefix, Device.Serial);
        config["value_template"] = std::string("{{ value_json.") + quantity.Key + " }}";
        // An empty text means that the quantity has no such property; its key is then left out of
        // the config rather than sent empty.
        if (*quantity.Unit != '\0')
            config["unit_of_measurement"] = quantity.Unit;
        if (*quantity.DeviceClass != '\0')
            config["device_class"] = quantity.DeviceClass;
        config["state_class"] = "measurement";
        config["suggested_display_precision"] = quantity.Precision;
        config["availability_topic"] = StatusTopic(Prefix, Device.Serial);
        config["payload_available"] = Online;
        config["payload_not_available"] = Offline;
        config["device"] = device;
        configs.push_back(
            {std::string(DiscoveryPrefix) + "/sensor/" + object + "/config", config.dump()});
    }
    if (!Nights)
        return configs;

    struct NightQuantity {
        const char* Key; // in the ids
        const char* Name;
        const char* Unit;
        const char* Template;
        int Precision;
    };
    // A value the night has not (no astronomical night, nothing judged)
    // renders as None, which Home Assistant shows as unknown.
    const NightQuantity nightQuantities[] = {
        {"night_darkest", "Last night darkest", "mag/arcsec\u00B2", "{{ value_json.darkest }}", 2},
        {"night_clear", "Last night clear", "%",
         "{{ (value_json.clear_fraction * 100) | round(1) if value_json.clear_fraction is not "
         "none else None }}",
         0},
        {"night_clear_moonless_median", "Last night clear moonless median", "mag/arcsec\u00B2",
         "{{ value_json.median_clear_moonless }}", 2},
    };
    for (const NightQuantity& quantity : nightQuantities) {
        const std::string object = id + "_" + quantity.Key;
        Json config;
        config["name"] = quantity.Name;
        config["unique_id"] = object;
        config["object_id"] = object;
        config["state_topic"] = NightTopic(Prefix, Device.Serial);
        // The clear share is turned into percent by its template: 0.4567 shows as 45.7 before the
        // display precision applies. These configs carry no availability keys, unlike those above.
        config["value_template"] = quantity.Template;
        config["unit_of_measurement"] = quantity.Unit;
        config["state_class"] = "measurement";
        config["suggested_display_precision"] = quantity.Precision;
        config["icon"] = "mdi:weather-night";
        config["device"] = device;
        configs.push_back(
            {std::string(DiscoveryPrefix) + "/sensor/" + object + "/config", config.dump()});
    }
    return configs;
}

} // namespace mqtt
