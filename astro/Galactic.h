#pragma once

#include "astro/Site.h"
#include "reading/Reading.h"

// The galactic latitude of the zenith, in degrees: 0 with the Milky Way's
// plane overhead, where it brightens a dark sky by a few tenths of a
// magnitude, and ±90 looking out of it.
double ZenithGalacticLatitude(const TGeoPosition& Position, TUtcTime Moment);
