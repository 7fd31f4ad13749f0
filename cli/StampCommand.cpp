/*
 * Stamps FITS images with the sky brightness measured nearest to their exposures. AddStampCommand
 * ties the options to a TStampOptions, and RunStamp uses them once parsing is done: it reads the
 * gap, opens the store for reading and settles on the meter, then takes the images one at a time.
 * For each it reads the exposure's middle, looks up the nearest reading, writes the header and
 * prints a line. Trouble with one image is reported and remembered in the exit status, while the
 * loop goes on.
 */
#include "cli/StampCommand.h"

#include "cli/StoreOptions.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "lumivar/Version.h"
#include "output/FitsStamp.h"
#include "output/ReadingStore.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "reading/Schedule.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

namespace {

using namespace std::chrono;

// The one meter whose readings stamp the images.
std::vector<std::string> meterQuery(const TReadingStore& store,
                                    const std::optional<std::string>& meter)
{
    // A meter that was named is taken as given, without asking the store for its list.
    if (meter)
        return {*meter};
    const std::vector<std::string> meters = store.Meters();
    // None or one needs no choice. With more, the nearest reading could come from a different
    // meter for each image, so the user has to pick.
    if (meters.size() > 1) {
        std::string list;
        for (const std::string& each : meters)
            list += (list.empty() ? "" : ", ") + each;
        throw EUsage("The store holds the readings of several meters (" + list +
                     "): choose one with --meter.");
    }
    return meters;
}

// The reading nearest Moment within Gap either side; the earlier of two as
// near.
std::optional<TReading> nearestReading(const TReadingStore& store,
                                       const std::vector<std::string>& meters, TUtcTime moment,
                                       milliseconds gap)
{
    TStoreQuery query;
    query.Meters = meters;
    // The range reaches one millisecond past the far edge, so that a reading exactly gap after the
    // moment counts even where the end is exclusive. For 22:00:00.000 and ten minutes it runs from
    // 21:50:00.000 to 22:10:00.001.
    query.From = moment - gap;
    query.To = moment + gap + milliseconds(1);
    std::optional<TReading> nearest;
    store.ForEach(query, [&](const TReading& reading) {
        // Strictly less: of two readings equally far from the moment, the one visited first is
        // kept.
        if (!nearest || abs(reading.TimeUtc - moment) < abs(nearest->TimeUtc - moment))
            nearest = reading;
    });
    return nearest;
}

void complain(const std::string& message)
{
    writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + OneLine(message) + "\n");
}

} // namespace

CLI::App* AddStampCommand(CLI::App& App, TStampOptions& Options)
{
    // CLI11 keeps references to the fields of Options and fills them when it parses, so Options
    // must outlive the parsing.
    CLI::App* command = App.add_subcommand(
        "stamp", "Writes the sky's brightness into the FITS headers of the night's images");
    CLI::Option* db =
        command->add_option("--db", Options.Db, "The readings STORE (log --db, collect; below)")
            ->type_name("STORE")
            ->required();
    AddStoreCaOption(*command, Options.DbCa, db);
    command->add_option("--meter", Options.Meter, "The meter M, address or serial number (below)")
        ->type_name("M");
    command
        ->add_option("--max-gap", Options.MaxGap,
                     "The farthest a reading may be from an exposure: 90s, 10m, 1h (10m)")
        ->type_name("DURATION");
    command->add_option("IMAGE", Options.Images, "FITS images to stamp")->type_name("")->required();
    // The degree sign and the C after it are separate literals because C is a hexadecimal digit:
    // written together, it would be read as part of the escape before it.
    command->footer(
        "Each image gets the reading nearest the middle of its exposure (DATE-OBS,\n"
        "UTC, plus half EXPTIME; DATE-OBS alone without EXPTIME; the old DD/MM/YY\n"
        "form with TIME-OBS), when one lies within --max-gap of it. Its primary header\n"
        "then holds SQM and AOCSKYQU (the brightness in mag/arcsec\xc2\xb2, under the two\n"
        "names programs look for), SQMTEMP (the meter's temperature in \xc2\xb0"
        "C), SQMDATE\n"
        "(the reading's UTC time) and a HISTORY line naming the meter. A second stamp\n"
        "replaces the values. The data are left as they are; a CHECKSUM in the header\n"
        "is written again so that it stays valid. Each image stamped is printed with\n"
        "its reading.\n\n"
        "A store with the readings of several meters needs --meter. An image without\n"
        "a reading in reach, or that cannot be read, is named on standard error and\n"
        "left as it is; the others are stamped, and the exit status is 1.\n\n" +
        std::string(StoreHelp) +
        "Examples:\n"
        "  lumivar-cli stamp --db station.db lights/*.fits\n"
        "  lumivar-cli stamp --db network.db --meter 00003911 --max-gap 2m M31_*.fit");
    return command;
}

int RunStamp(const TStampOptions& Options)
{
    // Read before the store is opened, so that a bad --max-gap fails at once, as a usage error
    // that names the option.
    milliseconds gap{};
    try {
        gap = ParseDuration(Options.MaxGap);
    } catch (const EDuration& error) {
        throw EUsage("--max-gap: " + error.Message());
    }
    const std::unique_ptr<TReadingStore> store =
        OpenReadingStore(StoreAddress(Options.Db, Options.DbCa), TStoreAccess::Read);
    const std::vector<std::string> meters = meterQuery(*store, Options.Meter);

    // Goes from success to failure and is not set back, so one image that fails decides the exit
    // status even if later ones are stamped.
    int status = ExitReading;
    for (const std::string& image : Options.Images) {
        try {
            const TFitsExposure exposure = ReadFitsExposure(image);
            const std::optional<TReading> reading =
                nearestReading(*store, meters, exposure.Middle, gap);
            if (!reading) {
                complain(image + ": no reading within " + Options.MaxGap +
                         " of the exposure's middle, " + isoUtcText(exposure.Middle) +
                         "; left as it is.");
                status = ExitMeterFailed;
                continue;
            }
            // The serial number names the meter where the reading has one, otherwise the meter's
            // address does; the HISTORY text and the printed line use the same name.
            const std::string meter = reading->Serial.empty() ? reading->Meter : reading->Serial;
            StampFits(image,
                      {reading->Brightness, reading->Temperature, reading->TimeUtc,
                       "from meter " + meter + ", lumivar-cli " + std::string(LumivarVersion)});
            // Printed after StampFits has returned, so a line on standard output stands for an
            // image that was stamped.
            WriteStandardOutput(image + ": " + formatFixed(reading->Brightness, 2) +
                                " mag/arcsec\xc2\xb2 at " + isoUtcText(reading->TimeUtc) +
                                ", meter " + meter + "\n");
        } catch (const EFitsStamp& error) {
            // Covers reading the exposure as well as writing the header. Other exceptions, such as
            // those of the store, are not caught here and end the run.
            complain(error.Message());
            status = ExitMeterFailed;
        }
    }
    return status;
}
