#pragma once
#include "astro/Site.h"
#include "astro/TimeZone.h"
#include "nights/NightAnalysis.h"
#include "platform/Exception.h"
#include <cstdint>
#include <string>
#include <vector>

// The nights as pictures, for the window and lumivar-cli alike, drawn with
// Cairo (loaded at the first picture, nights/CairoLibrary.cpp) in the night
// chart's colours (app/NightChart.cpp), or in reds only for night vision.

class EPicture : public Exception {
public:
    using Exception::Exception;
};

// Premultiplied 32-bit ARGB in native byte order (0xAARRGGBB as a
// uint32_t), rows top to bottom, Width pixels a row, no padding: what a
// QImage of Format_ARGB32_Premultiplied takes as it is.
struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
};

enum class TPalette { Day, NightVision }; // NightVision: red on black

// Width and Height are each within PictureSizeMin and PictureSizeMax;
// EPicture otherwise.
struct TPictureOptions {
    int Width = 1200;
    int Height = 700;
    TPalette Palette = TPalette::Day;
    std::string Title; // e.g. the meter; drawn at the top when not empty
};

inline constexpr int PictureSizeMin = 320;
inline constexpr int PictureSizeMax = 8000;

// Readings with the Sun below this altitude (degrees) are drawn in the
// heatmap: nautical twilight's end.
inline constexpr double HeatmapSunAltitude = -12;

// Every night side by side (x: nights in date order, one column a night
// including nights without readings between the first and the last), local
// time of night upward (y: from evening to morning in the zone, e.g. 18:00 at
// the bottom to 06:00 at the top, wider where the site's nights are longer),
// colour for brightness (a colour scale with its legend in mag/arcsec²), only
// readings with the Sun below -12° or so drawn (daylight left blank), so the
// Moon's hours show as the brighter bands they are in the data. Axis labels:
// months/dates along x, hours along y.
TPicture DrawHeatmap(const std::vector<TAnalysedReading>& Readings, const TTimeZone& Zone,
                     const TPictureOptions& Options = {});
// Histogram of the brightness of the astronomical-night readings judged clear
// with the Moon below -10° (0.05 mag bins), the mode marked and labelled.
// Without any such reading: an empty frame with a short note saying so.
TPicture DrawHistogram(const std::vector<TAnalysedReading>& Readings,
                       const TPictureOptions& Options = {});
// One night (the night named by Night, YYYY-MM-DD, in Zone): as the window's
// night chart draws it (app/NightChart.cpp: brightness on an axis that runs
// against the light, darker higher; temperature on a second axis when the
// samples carry it; day, civil/nautical/astronomical twilight and Moon-up
// bands behind the curves in the same colours; hours labelled every 4 h of
// local time), with readings judged cloudy drawn differently from clear ones
// (e.g. clear as the line, cloudy as hollow grey marks).
TPicture DrawNight(const std::vector<TAnalysedReading>& Readings,
                   const std::vector<TNightSample>& Samples, const std::string& Night,
                   const TGeoPosition& Position, const TTimeZone& Zone,
                   const TPictureOptions& Options = {});
// Writes the picture as a PNG file (Cairo's own PNG writer). Throws EPicture
// naming the file.
void WritePng(const TPicture& Picture, const std::string& Path);

// A PNG file read back (Cairo's own reader), in the same form. Throws
// EPicture naming the file.
TPicture ReadPng(const std::string& Path);
