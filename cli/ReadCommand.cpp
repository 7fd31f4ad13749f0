/*
 * Takes a single reading from one meter and prints it to standard output as JSON or as a readable
 * line, with errors going to standard error and showing in the exit status.
 */
#include "cli/Commands.h"

#include "astro/TimeZone.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "output/JsonReading.h"
#include "platform/AppendFile.h"

#include <unistd.h>

int RunRead(const TReadOptions& Options)
{
    const std::vector<TMeterSetup> setups = ResolveMeters(Options.Meter);
    if (setups.size() != 1)
        throw EUsage("Give one meter: an address, or --settings.");
    const TMeterSetup& setup = setups.front();
    const TSite site = EffectiveSite(Options.Site);

    const auto meter = MakeMeter(setup.Address, setup.TimeoutMs, setup.BaudRate);
    TReading reading;
    reading.Meter = setup.Address.Text;
    try {
        // Whatever is thrown while reading becomes a message and ExitMeterFailed, so that nothing
        // is printed to standard output for a failed reading.
        TakeReading(*meter, reading);
    } catch (...) {
        writeToDescriptor(STDERR_FILENO, ReadingFailureMessage(std::current_exception()) + "\n");
        return ExitMeterFailed;
    }

    // The JSON's local time is the site's when it has a zone of its own.
    if (!site.TimeZone.empty())
        reading.UtcOffsetSeconds = TTimeZone::Named(site.TimeZone).OffsetSeconds(reading.TimeUtc);

    const std::string text = (Options.Json ? ReadingJsonText(reading, site.Position())
                                           : HumanReadingLine(reading, false)) +
                             "\n";
    std::error_code error;
    // Output can fail too, for instance on a full disk or a closed pipe; the caller then gets a
    // failure status although the meter answered.
    if (!writeToDescriptor(STDOUT_FILENO, text, &error)) {
        writeToDescriptor(STDERR_FILENO, "Could not write the reading: " + error.message() + "\n");
        return ExitMeterFailed;
    }
    return ExitReading;
}
