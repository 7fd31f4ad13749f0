#pragma once

#include "tools/sqm-sim/SimMeter.h"

// A simulated meter's settings with one fault on.
inline sqmsim::MeterSettings withFault(sqmsim::Fault fault)
{
    sqmsim::MeterSettings settings;
    settings.ActiveFault = fault;
    return settings;
}
