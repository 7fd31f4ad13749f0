#include "nights/NightAnalysis.h"

#include "astro/Galactic.h"
#include "astro/SkyTrack.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <cmath>

namespace {

double rounded(double value, double unit)
{
    return std::round(value / unit) * unit;
}

} // namespace

std::vector<TAnalysedReading> AnalyseReadings(std::vector<TNightSample> Samples,
                                              const TGeoPosition& Position,
                                              const TClearSkyOptions& Options)
{
    std::stable_sort(
        Samples.begin(), Samples.end(),
        [](const TNightSample& a, const TNightSample& b) { return a.TimeUtc < b.TimeUtc; });
    Samples.erase(std::unique(Samples.begin(), Samples.end(),
                              [](const TNightSample& a, const TNightSample& b) {
                                  return a.TimeUtc == b.TimeUtc;
                              }),
                  Samples.end());

    std::vector<TAnalysedReading> readings;
    readings.reserve(Samples.size());
    TSkyTrack track(Position);
    std::vector<TUtcTime> times;
    std::vector<double> brightness;
    std::vector<double> sun;
    times.reserve(Samples.size());
    brightness.reserve(Samples.size());
    sun.reserve(Samples.size());
    for (const TNightSample& sample : Samples) {
        const TSkyState sky = track.At(sample.TimeUtc);
        TAnalysedReading reading;
        reading.TimeUtc = sample.TimeUtc;
        reading.Brightness = sample.Brightness;
        reading.SunAltitude = sky.SunAltitude;
        reading.MoonAltitude = sky.MoonAltitude;
        reading.MoonIllumination = sky.MoonIllumination * 100;
        reading.Twilight = sky.Twilight;
        reading.GalacticLatitude = ZenithGalacticLatitude(Position, sample.TimeUtc);
        readings.push_back(reading);
        times.push_back(sample.TimeUtc);
        brightness.push_back(sample.Brightness);
        sun.push_back(sky.SunAltitude);
    }
    const std::vector<TCloudJudgement> clouds = JudgeClouds(times, brightness, sun, Options);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readings[i].CloudMeasure = clouds[i].Measure;
        readings[i].Clear = clouds[i].Clear;
    }
    return readings;
}

nlohmann::ordered_json AnalysedReadingJson(const TAnalysedReading& Reading)
{
    nlohmann::ordered_json json;
    json["time_utc"] = isoUtcText(Reading.TimeUtc);
    json["brightness"] = Reading.Brightness;
    json["sun_altitude"] = rounded(Reading.SunAltitude, 0.001);
    json["moon_altitude"] = rounded(Reading.MoonAltitude, 0.001);
    json["moon_illumination"] = rounded(Reading.MoonIllumination, 0.1);
    json["twilight"] = TwilightName(Reading.Twilight);
    json["galactic_latitude"] = rounded(Reading.GalacticLatitude, 0.01);
    json["cloud_measure"] = Reading.CloudMeasure
                                ? nlohmann::ordered_json(rounded(*Reading.CloudMeasure, 1e-6))
                                : nlohmann::ordered_json(nullptr);
    json["clear"] =
        Reading.Clear ? nlohmann::ordered_json(*Reading.Clear) : nlohmann::ordered_json(nullptr);
    return json;
}
