#pragma once

#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "nights/NightAnalysis.h"
#include "platform/Exception.h"

#include <optional>
#include <string>
#include <vector>

// Where the nights' readings come from, for every front-end alike
// (lumivar-cli nights and plot, the window's Nights view): a readings store,
// the window's readings file or skyglow data files, each read into one
// series a meter.

class ENightSource : public Exception {
public:
    using Exception::Exception;
};

// One meter's readings and where they were taken.
struct TNightSeries {
    std::string Meter; // the serial number, or a skyglow file's instrument ID
    TGeoPosition Position;
    TTimeZone Zone = TTimeZone::System();
    std::vector<TNightSample> Samples;
};

// The readings of a store (output/ReadingStore.h), one series a serial
// number in serial order. Meters as TStoreQuery takes them (empty: all);
// From and To are evening dates (YYYY-MM-DD) of the first and the last night
// wanted: the readings of those nights are read, with two hours more either
// side for the clouds' window. Throws the store's error when it cannot be
// read.
std::vector<TNightSeries> NightSeriesFromStore(const std::string& Path,
                                               const std::vector<std::string>& Meters,
                                               const TGeoPosition& Position, const TTimeZone& Zone,
                                               const std::optional<std::string>& From = {},
                                               const std::optional<std::string>& To = {});

// The window's readings file (settings/ReadingsFile.h), whose times are the
// computer's local time, one series a serial number. Zone is the site's, for
// the nights.
std::vector<TNightSeries> NightSeriesFromReadingsFile(const std::string& Path,
                                                      const TGeoPosition& Position,
                                                      const TTimeZone& Zone);

// Skyglow files, or folders of them (nights/SkyglowSource.h), one series an
// instrument ID (a file without one by its name). The position and the zone
// given stand in place of the files' own; without a position the file's
// "# Position" line gives it, without a zone its "# Local timezone" line or
// else the computer's. Throws ESkyglowSource naming the file and line when a
// file has no position or names a zone that is not in the database.
std::vector<TNightSeries> NightSeriesFromSkyglow(const std::vector<std::string>& Paths,
                                                 const std::optional<TGeoPosition>& Position = {},
                                                 const std::optional<TTimeZone>& Zone = {});
