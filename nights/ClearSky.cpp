#include "nights/ClearSky.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::minutes;

// The degrees of freedom of the reference window: 19 readings, 3 terms.
constexpr double ReferenceFreedom = 16;

double hoursBetween(TUtcTime from, TUtcTime to)
{
    return duration<double, std::ratio<3600>>(to - from).count();
}

// The usual interval of the series: the median of the steps between
// readings, gaps of an hour or more (the day, an outage) left out.
milliseconds usualInterval(const std::vector<TUtcTime>& times)
{
    std::vector<milliseconds> steps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const milliseconds step = times[i] - times[i - 1];
        if (step > milliseconds(0) && step < std::chrono::hours(1))
            steps.push_back(step);
    }
    if (steps.empty())
        return std::chrono::minutes(5);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2),
                     steps.end());
    return steps[steps.size() / 2];
}

// The residual sum of squares of y = a + b t + c t² fitted to the points.
double quadraticResiduals(const std::vector<double>& t, const std::vector<double>& y)
{
    // Normal equations, t centred on the judged reading (small numbers).
    double s[5] = {};
    double r[3] = {};
    for (std::size_t i = 0; i < t.size(); ++i) {
        double power = 1;
        for (int k = 0; k < 5; ++k) {
            s[k] += power;
            if (k < 3)
                r[k] += power * y[i];
            power *= t[i];
        }
    }
    double m[3][4] = {{s[0], s[1], s[2], r[0]}, {s[1], s[2], s[3], r[1]}, {s[2], s[3], s[4], r[2]}};
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col]))
                pivot = row;
        std::swap(m[col], m[pivot]);
        if (std::abs(m[col][col]) < 1e-12)
            return std::nan("");
        for (int row = 0; row < 3; ++row) {
            if (row == col)
                continue;
            const double factor = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k)
                m[row][k] -= factor * m[col][k];
        }
    }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    const double c = m[2][3] / m[2][2];
    double sum = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double e = y[i] - (a + b * t[i] + c * t[i] * t[i]);
        sum += e * e;
    }
    return sum;
}

} // namespace

std::vector<TCloudJudgement> JudgeClouds(const std::vector<TUtcTime>& Times,
                                         const std::vector<double>& Brightness,
                                         const std::vector<double>& SunAltitude,
                                         const TClearSkyOptions& Options)
{
    std::vector<TCloudJudgement> judged(Times.size());
    if (Times.empty())
        return judged;
    const milliseconds interval = usualInterval(Times);
    const auto dark = [&](std::size_t i) { return SunAltitude[i] <= Options.DarkestSunAltitude; };

    // The fit of the window of a half width around each reading: nothing
    // where the window holds too few readings.
    const auto fitsOf = [&](minutes half, std::size_t least) {
        const double expected = 2.0 * static_cast<double>(milliseconds(half).count()) /
                                    static_cast<double>(std::max<long long>(interval.count(), 1)) +
                                1;
        const std::size_t needed = std::max<std::size_t>(
            least, static_cast<std::size_t>(std::ceil(Options.MinCoverage * expected)));
        std::vector<std::optional<double>> fits(Times.size());
        std::vector<double> t;
        std::vector<double> y;
        std::size_t first = 0; // the window's first reading
        for (std::size_t i = 0; i < Times.size(); ++i) {
            while (Times[i] - Times[first] > half)
                ++first;
            if (!dark(i))
                continue;
            t.clear();
            y.clear();
            std::size_t before = 0;
            std::size_t after = 0;
            for (std::size_t j = first; j < Times.size() && Times[j] - Times[i] <= half; ++j) {
                if (!dark(j))
                    continue;
                t.push_back(hoursBetween(Times[i], Times[j]));
                y.push_back(Brightness[j]);
                before += j < i;
                after += j > i;
            }
            if (t.size() < needed || before < 2 || after < 2)
                continue;
            const double rss = quadraticResiduals(t, y);
            if (!std::isnan(rss))
                fits[i] = rss * ReferenceFreedom / static_cast<double>(t.size() - 3);
        }
        return fits;
    };
    struct TWindows {
        minutes Half;
        std::vector<std::optional<double>> Fits;
    };
    std::vector<TWindows> windows;
    windows.push_back({Options.HalfWindow, fitsOf(Options.HalfWindow, 5)});
    if (Options.ShortHalfWindow > minutes(0))
        windows.push_back({Options.ShortHalfWindow, fitsOf(Options.ShortHalfWindow, 7)});

    // Each reading by the best of the windows that hold it.
    for (const TWindows& window : windows) {
        std::size_t first = 0;
        for (std::size_t i = 0; i < Times.size(); ++i) {
            while (Times[i] - Times[first] > window.Half)
                ++first;
            if (!dark(i))
                continue;
            for (std::size_t j = first; j < Times.size() && Times[j] - Times[i] <= window.Half; ++j)
                if (window.Fits[j] && (!judged[i].Measure || *window.Fits[j] < *judged[i].Measure))
                    judged[i].Measure = window.Fits[j];
        }
    }
    for (TCloudJudgement& judgement : judged)
        if (judgement.Measure)
            judgement.Clear = *judgement.Measure <= Options.Threshold;
    return judged;
}
