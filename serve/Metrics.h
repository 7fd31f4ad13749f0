#pragma once

#include "serve/LiveState.h"

#include <string>
#include <string_view>

// The content type of the Prometheus text exposition format, version 0.0.4.
inline constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The metrics of a snapshot in the Prometheus text exposition format 0.0.4,
// each family with its "# HELP" and "# TYPE" lines:
//   lumivar_sky_brightness_mag_per_arcsec2   gauge, of the last reading
//   lumivar_sensor_temperature_celsius       gauge, of the last reading
//   lumivar_last_reading_timestamp_seconds   gauge, its UTC time
//   lumivar_readings_total                   counter, readings taken in this run
//   lumivar_read_errors_total                counter, readings failed in this run
//   lumivar_meter_info                       gauge, 1, with serial, model,
//                                            feature and protocol
//   lumivar_mqtt_queued_readings             gauge, where MQTT is used
// Every per-meter series has the labels meter (the address text) and serial
// (empty until the meter's first reading). The counters are the logger's
// alone; a snapshot of a store (serve) has none. A family with no series is
// left out whole.
std::string MetricsText(const TLiveSnapshot& Snapshot);

// A label value as the format writes it between its double quotes:
// backslash, double quote and line feed escaped. Bytes that are not UTF-8
// (a meter that sent garbage) become U+FFFD, which the format requires.
std::string MetricsLabelValue(std::string_view Text);
