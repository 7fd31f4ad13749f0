#pragma once

#include <string>

// What the window remembers beside the meter settings: a section of its own,
// "Window", in the same settings file, so that section "SQM" stays as it is.
//
//   [Window]
//   Chart=1
//   NightVision=0
//   DiscoveryAddress=255.255.255.255
//   KeepReading=0
struct TWindowOptions {
    bool ChartShown = false;
    bool NightVision = false;
    // Where the search for Ethernet meters sends its query.
    std::string DiscoveryAddress = "255.255.255.255";
    // Read Every goes on after a failed timed reading.
    bool KeepReading = false;
};

// Reads section "Window" of the file. Never throws: a missing file, key or an
// unusable value gives the default of that key.
TWindowOptions LoadWindowOptions(const std::string& FileName);
// Writes the four keys of section "Window", in the order above. The caller
// has created the folder (the meter settings are saved first). Throws an
// Exception when a write fails; keys written before it stay.
void SaveWindowOptions(const std::string& FileName, const TWindowOptions& Options);
