// The nights' pictures of ten years of one-minute readings (5.26 million
// analysed readings), drawn in memory: the heatmap, every night side by
// side, and the histogram of the clear moonless darkness.
// Goal: the heatmap in under 2 s.
// Usage: bench_pictures [Google Benchmark options]; LUMIVAR_BENCH_YEARS
//        sets the years (10) and LUMIVAR_BENCH_EVERY the minutes between
//        readings (1).

#include "astro/SkyTrack.h"
#include "nights/Pictures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace std::chrono;

int fromEnvironment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The readings as the analysis gives them: the Sun and the Moon of each
// moment, a plausible sky (dark at 21.3, brightened by the twilight and the
// Moon), clear but for one night in four.
const std::vector<TAnalysedReading>& tenYears()
{
    static const std::vector<TAnalysedReading> readings = [] {
        const int years = fromEnvironment("LUMIVAR_BENCH_YEARS", 10);
        const int every = fromEnvironment("LUMIVAR_BENCH_EVERY", 1);
        const auto start = steady_clock::now();
        const TGeoPosition madrid{40.4168, -3.7038, 650};
        TSkyTrack track(madrid);
        std::vector<TAnalysedReading> all;
        const TUtcTime from = TUtcTime(sys_days(year(2016) / 1 / 1));
        const TUtcTime to = from + days(365 * years + years / 4);
        all.reserve(static_cast<std::size_t>((to - from) / minutes(every)));
        unsigned random = 7;
        for (TUtcTime moment = from; moment < to; moment += minutes(every)) {
            const TSkyState sky = track.At(moment);
            double flux = 1 + std::pow(10.0, 0.45 * (sky.SunAltitude + 16));
            if (sky.MoonAltitude > 0)
                flux += 20 * sky.MoonIllumination * std::sin(sky.MoonAltitude * 3.14159265 / 180);
            random = random * 1103515245U + 12345U;
            const double noise = static_cast<double>((random >> 8) % 2001) / 1000.0 - 1.0;
            TAnalysedReading reading;
            reading.TimeUtc = moment;
            reading.Brightness = std::max(1.0, 21.3 - 2.5 * std::log10(flux) + 0.01 * noise);
            reading.SunAltitude = sky.SunAltitude;
            reading.MoonAltitude = sky.MoonAltitude;
            reading.MoonIllumination = sky.MoonIllumination * 100;
            reading.Twilight = sky.Twilight;
            if (sky.Twilight == TTwilight::Night)
                reading.Clear = floor<days>(moment).time_since_epoch().count() % 4 != 0;
            all.push_back(reading);
        }
        std::printf("readings: %zu, one every %d min over %d years, made in %.1f s\n", all.size(),
                    every, years, duration<double>(steady_clock::now() - start).count());
        return all;
    }();
    return readings;
}

void heatmap(benchmark::State& state)
{
    const auto& readings = tenYears();
    const TTimeZone zone = TTimeZone::Named("Europe/Madrid");
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawHeatmap(readings, zone));
    state.counters["readings"] = static_cast<double>(readings.size());
}
BENCHMARK(heatmap)->Unit(benchmark::kMillisecond)->Iterations(3);

void histogram(benchmark::State& state)
{
    const auto& readings = tenYears();
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawHistogram(readings));
}
BENCHMARK(histogram)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
