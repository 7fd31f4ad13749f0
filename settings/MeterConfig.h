#pragma once

#include "reading/MeterSetup.h"
#include "settings/Sqmconfig.h"

// The meter a stored configuration (the settings file's "Config-1") names,
// checked as the window checks its fields before a reading: the model entry
// compared without regard to case, an unknown one taken as the SQM-LE; for
// the SQM-LE a non-blank address, a port of 1 to 65535 and a time-out of 1 to
// 30 whole seconds; for the serial meters the port as stored ("COM1", as the
// window's list shows, when none is stored) and the stored line speed. Throws
// EMeterAddress with the window's own message when a check fails.
TMeterSetup MeterSetupFromConfig(const TSQMConfig& Config);
