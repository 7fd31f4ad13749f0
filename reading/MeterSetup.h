#pragma once

#include "reading/MeterAddress.h"
#include "reading/MeterModels.h"

#include <optional>

// A meter with everything needed to make it: where it is, the Ethernet
// meter's time-out and the serial meter's line speed.
struct TMeterSetup {
    TMeterAddress Address;
    int TimeoutMs = 8000;
    int BaudRate = TMeterAddress::DefaultBaudRate;
    // The model the settings name; none for a meter given by its address,
    // where a serial port does not say whether an SQM-LU or an SQM-LR is on it.
    std::optional<TMeterModel> Model;
};
