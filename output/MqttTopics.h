#pragma once

#include "reading/Reading.h"

#include <string>
#include <vector>

// The topics and the fixed messages of the MQTT output, for one meter:
//   <prefix>/<serial>/reading   each reading, QoS 1
//   <prefix>/<serial>/status    "online" / "offline", retained; "offline" is
//                               also the meter's Last Will
//   <prefix>/<serial>/night     the summary of the last night that ended, as
//                               the JSON object of nights --format json,
//                               QoS 1, retained
//   homeassistant/sensor/lumivar_<serial>_<quantity>/config
//                               retained Home Assistant discovery configs
// The serial number is the meter's text with every character other than a
// letter, a digit, "-" or "_" replaced by "_", so that no reply can make a
// topic of another shape.
namespace mqtt {

inline constexpr const char* DefaultPrefix = "lumivar";
inline constexpr const char* DiscoveryPrefix = "homeassistant";
inline constexpr const char* Online = "online";
inline constexpr const char* Offline = "offline";

// Throws EMqtt for a prefix that cannot begin a topic (empty, with "+", "#"
// or a zero byte, or beginning or ending with "/").
void CheckTopicPrefix(const std::string& Prefix);

// The meter's serial number as it stands in topics; "unknown" for none.
std::string TopicSerial(const std::string& Serial);

std::string ReadingTopic(const std::string& Prefix, const std::string& Serial);
std::string StatusTopic(const std::string& Prefix, const std::string& Serial);
std::string NightTopic(const std::string& Prefix, const std::string& Serial);
// The filter that takes the readings of every meter: <prefix>/+/reading.
std::string ReadingTopicFilter(const std::string& Prefix);
// Throws EMqtt for a name that cannot name a share group of MQTT 5's shared
// subscriptions (empty, or with "/", "+", "#" or a zero byte).
void CheckShareGroup(const std::string& Group);
// A filter shared by the subscribers of a group: $share/<group>/<filter>.
std::string SharedFilter(const std::string& Group, const std::string& Filter);

// What the discovery configs tell of a meter.
struct TDevice {
    std::string Serial; // as the meter sent it
    std::string Model;  // the unit-information texts
    std::string Protocol;
    std::string Feature;
    std::string Meter; // the address text
};
TDevice DeviceOf(const TReading& Reading);

struct TMessage {
    std::string Topic;
    std::string Payload;
};

// The retained discovery configs of a meter: brightness, temperature and
// NELM, grouped as one device; with Nights also three sensors of the night
// topic: the last night's darkest value, its clear share in percent and the
// median of its clear readings with the Moon away. They stay available while
// the logger is away, since the summary stays true.
std::vector<TMessage> DiscoveryConfigs(const std::string& Prefix, const TDevice& Device,
                                       bool Nights = false);

} // namespace mqtt
