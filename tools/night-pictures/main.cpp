// The README's pictures of the nights: a season of the simulator's cloudy
// sky at Madrid, one reading every two minutes, analysed and drawn as
// lumivar-cli plot draws it.
// Usage: night-pictures FOLDER   (writes heatmap.png, histogram.png and
//        night-plot.png there)

#include "nights/NightAnalysis.h"
#include "nights/Pictures.h"
#include "tools/sqm-sim/NightSky.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace std::chrono;
    if (argc != 2) {
        std::fprintf(stderr, "usage: night-pictures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const TGeoPosition madrid{40.4168, -3.7038, 650};
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    sqmsim::NightSky sky;
    sky.Latitude = madrid.Latitude;
    sky.Longitude = madrid.Longitude;
    sky.CloudShare = 0.25;
    sky.CloudPattern = 3;
    std::vector<TNightSample> samples;
    const TUtcTime from = TUtcTime(sys_days(year(2026) / 8 / 1)) + hours(12);
    const TUtcTime to = TUtcTime(sys_days(year(2027) / 2 / 1)) + hours(12);
    for (TUtcTime moment = from; moment < to; moment += minutes(2)) {
        const double unix = duration<double>(moment.time_since_epoch()).count();
        const double hoursSinceStart = duration<double>(moment - from).count() / 3600;
        // A meter outdoors: a day's warmth and a season's cooling.
        const double temperature =
            18 - hoursSinceStart / 250 + 6 * std::sin((hoursSinceStart + 4) / 24 * 2 * 3.14159265);
        samples.push_back({moment, std::round(sqmsim::noisySkyBrightness(sky, unix) * 100) / 100,
                           std::round(temperature * 10) / 10});
    }
    const std::vector<TAnalysedReading> readings = AnalyseReadings(samples, madrid);
    TPictureOptions options;
    options.Title = "Simulated meter at Madrid";
    try {
        WritePng(DrawHeatmap(readings, zone, options), folder + "/heatmap.png");
        WritePng(DrawHistogram(readings, options), folder + "/histogram.png");
        WritePng(DrawNight(readings, samples, "2026-10-14", madrid, zone, options),
                 folder + "/night-plot.png");
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
