#pragma once

#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "nights/NightKeeper.h"
#include "output/MqttPublisher.h"
#include "output/SkyglowFile.h"
#include "reading/MeterReader.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Where the logger's nights are read from and kept.
struct TNightTargets {
    TGeoPosition Position;
    std::string TimeZone; // the site's; "": the computer's
    // The readings store: the nights' readings come from it, and their
    // summaries go into it.
    std::optional<std::string> Db;
    // Without a store, the readings come from each meter's skyglow files (by
    // its address text) in the folder, and each summary goes beside its
    // night's file as a JSON file of the same name.
    std::string SkyglowFolder;
    std::map<std::string, TSkyglowFile> Skyglow;
    // The broker the summaries are published to as well; none when nullptr.
    TMqttPublisher* Publisher = nullptr;
    // One line for a person: a night summed up, or what went wrong.
    std::function<void(const std::string& Line)> Log;
};

// The sink in front of the logger's other outputs that sums each night up
// once it has ended (nights/NightKeeper.h): every reading goes on to the
// next sink first, so that a skyglow file has it before the night is read
// back, and is then handed to the keeper, whose work runs on a thread of
// its own and never holds a reading up.
class TNightOutputs : public TReadingSink {
public:
    TNightOutputs(TNightTargets Targets, TReadingSink& Next);
    ~TNightOutputs() override;

    void ReadingTaken(const TReading& Reading) override;
    void ReadingFailed(const std::string& Meter, const std::string& Message) override;
    void ReadingEnded() override;

    // Sums up what the readings so far call for and stops; before the
    // publisher and the other outputs close.
    void Close();

private:
    TReadingSink& FNext;
    std::unique_ptr<TNightKeeper> FKeeper;
};
