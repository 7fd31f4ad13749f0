#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// lumivar-cli stamp: the sky's brightness at each image's exposure, from a
// readings store, written into the image's FITS header.
struct TStampOptions {
    std::string Db;
    std::optional<std::string> DbCa;
    std::optional<std::string> Meter; // address or serial number
    std::string MaxGap = "10m";
    std::vector<std::string> Images;
};

CLI::App* AddStampCommand(CLI::App& App, TStampOptions& Options);
int RunStamp(const TStampOptions& Options);
