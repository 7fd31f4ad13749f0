#pragma once

#include "settings/Sqmconfig.h"

#include <optional>
#include <string>

// The per-user settings file: its place, and the load and save the main
// window runs when it is first shown and when it closes.

// "$XDG_CONFIG_HOME/Velloran/Lumivar/1.3", or "$HOME/.config/Velloran/
// Lumivar/1.3" when XDG_CONFIG_HOME is not set to an absolute path; empty when
// HOME is not an absolute path either. Never ends in "/". Does not create it.
std::string SettingsFolder();
// SettingsFolder() followed by "/lumivar.ini".
std::string SettingsFileName();

// What the load found. An optional without a value is a key the load did not
// reach, because an earlier step failed: the window keeps what it shows.
struct TLoadedSettings {
    TSQMConfig Config;               // the defaults unless "Config-1" was read and not empty
    std::optional<int> Timer;        // "Timer", 15 when missing or not a number
    std::optional<bool> Store;       // "Store", false when missing or not a number
    std::optional<std::string> File; // "File", DefaultFile when missing
};

// Reads section "SQM" of the file. Never throws: any error ends the reading
// at once and the keys after it are not read.
TLoadedSettings LoadSettings(const std::string& FileName, const std::string& DefaultFile);

// The window's fields as they stand when it closes, untrimmed.
struct TWindowSettings {
    std::string Model;     // the selected model entry, empty when none is
    std::string IpAddress; // trimmed before it is stored
    std::string TcpPort;   // must convert to an integer
    std::string Timeout;   // seconds; must convert to an integer
    std::string ComPort;   // trimmed before it is stored
    std::string Timer;     // stored unchanged
    bool Store = false;
    std::string File; // stored unchanged
};

// Writes "Config-1", "Timer", "Store" and "File" into section "SQM" of the
// file, in that order, after creating Folder with every missing parent. When
// TcpPort or Timeout does not convert, throws EConvertError before anything is
// written. A failed write throws an Exception; keys written before it stay.
void SaveSettings(const std::string& Folder, const std::string& FileName,
                  const TWindowSettings& Values);
