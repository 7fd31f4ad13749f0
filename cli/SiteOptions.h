#pragma once

#include "astro/Site.h"

#include <optional>
#include <string>

// Not the whole of CLI11: each file that includes it builds the library's
// validators when the program starts, also for commands that use none.
namespace CLI {
class App;
}

// The observing site on the command line: --lat, --lon, --elevation,
// --location, --instrument-id and --tz, each in place of its value in the
// [Site] section of the window's settings file.
struct TSiteOptions {
    std::optional<std::string> Latitude;
    std::optional<std::string> Longitude;
    std::optional<std::string> Elevation;
    std::optional<std::string> Location;
    std::optional<std::string> InstrumentId;
    std::optional<std::string> TimeZone;
};

// Adds the site's options to a command, in a group of their own.
void AddSiteOptions(CLI::App& Command, TSiteOptions& Options);

// The site in effect: the [Site] section of the window's settings file (the
// defaults without one), each value the options give in its place, checked
// as a whole (CheckSite). Throws ESite with the site's own message for a bad
// value, given or stored.
TSite EffectiveSite(const TSiteOptions& Options);
