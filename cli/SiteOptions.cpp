/*
 * Works out the observing site a command uses from two sources, the stored settings and the
 * command line. AddSiteOptions ties each option to an optional text that CLI11 fills while
 * parsing; EffectiveSite runs after that, starts from the stored site or the defaults, puts the
 * given values over it and has the result checked.
 */
#include "cli/SiteOptions.h"

#include "settings/SettingsFile.h"
#include "settings/SiteSettings.h"

#include <CLI/CLI.hpp>

void AddSiteOptions(CLI::App& Command, TSiteOptions& Options)
{
    const std::string group = "Site (each in place of its [Site] setting of the window)";
    // The numbers stay text here: a bad latitude is met in EffectiveSite, when ParseLatitude reads
    // it, not while the command line is parsed.
    Command.add_option("--lat", Options.Latitude, "Latitude in degrees, north positive, -90 to 90")
        ->type_name("DEGREES")
        ->group(group);
    Command
        .add_option("--lon", Options.Longitude, "Longitude in degrees, east positive, -180 to 180")
        ->type_name("DEGREES")
        ->group(group);
    Command.add_option("--elevation", Options.Elevation, "Height above sea level in metres (0)")
        ->type_name("METRES")
        ->group(group);
    Command
        .add_option("--location", Options.Location,
                    "Name of the site for the skyglow files, such as\n"
                    "Spain/Madrid - Casa de Campo")
        ->type_name("TEXT")
        ->group(group);
    Command
        .add_option("--instrument-id", Options.InstrumentId,
                    "Name of the meter in the skyglow files and their names\n"
                    "(without one, device type and serial: SQM-LE-3911)")
        ->type_name("TEXT")
        ->group(group);
    Command
        .add_option("--tz", Options.TimeZone,
                    "Time zone of the site for the skyglow files, an IANA\n"
                    "name such as Europe/Madrid (the system's zone)")
        ->type_name("ZONE")
        ->group(group);
}

TSite EffectiveSite(const TSiteOptions& Options)
{
    // Without a home folder there is no settings file either.
    const std::string fileName = SettingsFileName();
    TSite site = fileName.empty() ? TSite() : LoadSite(fileName);
    // The test is whether the option was given, not what it holds, so 0 is a value like another.
    // With --lat 41 alone, the latitude becomes 41 and the longitude stays as loaded.
    if (Options.Latitude)
        site.Latitude = ParseLatitude(*Options.Latitude);
    if (Options.Longitude)
        site.Longitude = ParseLongitude(*Options.Longitude);
    if (Options.Elevation)
        site.Elevation = ParseElevation(*Options.Elevation);
    if (Options.Location)
        site.Location = *Options.Location;
    if (Options.InstrumentId)
        site.InstrumentId = *Options.InstrumentId;
    if (Options.TimeZone)
        site.TimeZone = *Options.TimeZone;
    // Last, because the check must see the stored and the given values together.
    CheckSite(site);
    return site;
}
