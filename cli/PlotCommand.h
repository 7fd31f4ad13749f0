#pragma once

#include "cli/NightSourceOptions.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

// lumivar-cli plot: one of the nights' pictures (nights/Pictures.h) of one
// meter as a PNG file, from the sources that nights reads.
struct TPlotOptions {
    TNightSourceOptions Source;
    bool Heatmap = false;
    bool Histogram = false;
    std::optional<std::string> Night; // the evening's date
    std::optional<std::string> Output;
    int Width = 1200;
    int Height = 700;
    bool NightVision = false;
};

CLI::App* AddPlotCommand(CLI::App& App, TPlotOptions& Options);
int RunPlot(const TPlotOptions& Options);
