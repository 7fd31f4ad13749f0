/*
 * Turns analysed sky readings into pixel pictures with Cairo: a season as nights against hours, a
 * histogram of clear dark readings, and one night's curves; and stores or loads such pictures as
 * PNG. Each drawing function makes one canvas on its stack, filters its input, fixes margins and
 * scales, paints from back to front, and copies the pixels out at the end. Later painting covers
 * earlier, and the canvas carries Cairo's current colour, font and line width from call to call,
 * so the order of calls matters. Refused sizes, dates and files end in EPicture.
 */
#include "nights/Pictures.h"

#include "astro/SunMoon.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "platform/FloorDiv.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

namespace {

using namespace std::chrono;

// Times are counted in 64-bit milliseconds, because a day number multiplied by 86400000 soon
// passes the range of 32 bits.
constexpr std::int64_t MsPerHour = 3600000;
constexpr std::int64_t MsPerDay = 24 * MsPerHour;

// Channels run from 0 to 1 and are not multiplied by the alpha, which is the form
// cairo_set_source_rgba takes. The default is opaque black.
struct TColour {
    double R = 0;
    double G = 0;
    double B = 0;
    double A = 1;
};

// Maps bytes to fractions, so that 255 gives exactly 1; an alpha of 150 gives about 0.59, which
// lets the background and whatever lies beneath show through.
constexpr TColour rgb(int r, int g, int b, int a = 255)
{
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

// The night chart's colours (app/NightChart.cpp); for night vision its
// reds with the green the chart lets into a few of them taken out, so that a
// picture has no light but red in it.
struct TColours {
    // Both palettes fill this struct by position, so a colour added or moved here has to be added
    // or moved in the two initialisers of coloursOf as well.
    TColour Back, Text, Grid, Frame, Brightness, Temperature, Cloudy, Marker, Bars;
    // DrawNight picks a band with the numeric value of TTwilight, having left out Night first, so
    // the order here has to follow that enumeration.
    std::array<TColour, 4> Bands; // day, civil, nautical, astronomical
    TColour Moon;
};

// The palettes are function statics that live to the end of the program, which is why TCanvas can
// keep a plain reference to one. Any palette but NightVision gets the day colours.
const TColours& coloursOf(TPalette palette)
{
    static const TColours day{rgb(255, 255, 255),
                              rgb(0, 0, 0),
                              rgb(0xd0, 0xd0, 0xd0),
                              rgb(0x80, 0x80, 0x80),
                              rgb(0x1f, 0x4e, 0x9c),
                              rgb(0xc0, 0x50, 0x20),
                              rgb(0x80, 0x80, 0x80),
                              rgb(0xc0, 0x50, 0x20),
                              rgb(0x1f, 0x4e, 0x9c, 190),
                              {rgb(255, 232, 160, 150), rgb(170, 180, 205, 150),
                               rgb(170, 180, 205, 100), rgb(170, 180, 205, 50)},
                              rgb(222, 170, 0)};
    static const TColours night{
        rgb(0, 0, 0),
        rgb(200, 0, 0),
        rgb(70, 0, 0),
        rgb(110, 0, 0),
        rgb(255, 0, 0),
        rgb(150, 0, 0),
        rgb(120, 0, 0),
        rgb(255, 0, 0),
        rgb(110, 0, 0),
        {rgb(62, 0, 0, 200), rgb(44, 0, 0, 200), rgb(30, 0, 0, 200), rgb(18, 0, 0, 200)},
        rgb(110, 0, 0)};
    return palette == TPalette::NightVision ? night : day;
}

// 0 (the darkest sky of the scale) to 1 (the brightest) as an opaque pixel:
// by day from black through purple and orange to pale yellow, brighter to
// the eye as the sky is; for night vision from a dim to a full red.
std::uint32_t scaleColour(double t, TPalette palette)
{
    // Keeps each channel within 0 to 255; a larger value would spill into the neighbouring channel
    // when the pixel is packed.
    t = std::clamp(t, 0.0, 1.0);
    int r = 0;
    int g = 0;
    int b = 0;
    if (palette == TPalette::NightVision) {
        // Runs from 40 to 255, not from 0, so that the darkest sky still stands out from the black
        // of cells without readings.
        r = static_cast<int>(std::lround(40 + 215 * t));
    } else {
        static constexpr std::array<std::array<double, 3>, 5> stops = {
            {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}}};
        // Five stops make four stretches. For t = 0.6, at is 2.4, so i is 2 and f is 0.4: red is
        // 188 + 61 * 0.4, rounded to 212, and the pixel becomes (212, 90, 54).
        const double at = t * (stops.size() - 1);
        // At t = 1 the position is 4, which has no stop after it. Holding i at 3 lets f become 1
        // and yields the last stop exactly.
        const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(at), stops.size() - 2);
        const double f = at - static_cast<double>(i);
        const auto mix = [&](int c) {
            return static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
        };
        r = mix(0);
        g = mix(1);
        b = mix(2);
    }
    // With full alpha the premultiplied form Cairo stores equals the plain colour, so this value
    // can be written straight into an ARGB32 surface.
    return 0xff000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

std::string statusText(cairo_status_t status)
{
    return cairo_status_to_string(status);
}

// One picture being drawn: a Cairo image surface and its context, with the
// font and the text helpers every picture uses.
class TCanvas {
public:
    TCanvas(const TPictureOptions& options)
        : Width(options.Width)
        , Height(options.Height)
        , Colours(coloursOf(options.Palette))
        , Palette(options.Palette)
    {
        // Checked before any Cairo object exists, so this throw has nothing to release.
        if (Width < PictureSizeMin || Height < PictureSizeMin || Width > PictureSizeMax ||
            Height > PictureSizeMax)
            throw EPicture("A picture is " + std::to_string(PictureSizeMin) + " to " +
                           std::to_string(PictureSizeMax) + " pixels wide and high, not " +
                           std::to_string(Width) + " x " + std::to_string(Height) + ".");
        Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height);
        // Cairo reports failure through the surface's status and not by a null pointer. A
        // constructor that throws does not get its destructor run, so the failed surface is
        // released here by hand.
        if (cairo_surface_status(Surface) != CAIRO_STATUS_SUCCESS) {
            const std::string why = statusText(cairo_surface_status(Surface));
            cairo_surface_destroy(Surface);
            throw EPicture("The picture cannot be made: " + why + ".");
        }
        Cr = cairo_create(Surface);
        // The unit of the whole layout: margins, label distances and tick lengths are multiples of
        // it. A picture 600 pixels high and wider than that gets 600 / 55 = 10.9; from 1100 pixels
        // on the smaller side it stays at 20.
        FontSize = std::clamp(std::min(Width, Height) / 55.0, 10.0, 20.0);
        cairo_select_font_face(Cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(Cr, FontSize);
        // A new ARGB32 surface is fully transparent. Painting it with the opaque background first
        // means that translucent bands and bars blend with a known colour and the finished picture
        // is opaque.
        setColour(Colours.Back);
        cairo_paint(Cr);
    }
    // The destructor releases the surface and the context, so a copy would release them twice.
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    ~TCanvas()
    {
        cairo_destroy(Cr);
        cairo_surface_destroy(Surface);
    }

    // The colour stays in force until the next change, and line, box, frame and hatch each change
    // it. Text drawn after one of them needs its colour set anew.
    void setColour(const TColour& colour)
    {
        cairo_set_source_rgba(Cr, colour.R, colour.G, colour.B, colour.A);
    }

    // Measures the advance, which counts leading and trailing space, in the font now selected.
    // Callers use it to align text and to keep labels apart.
    double textWidth(const std::string& text)
    {
        cairo_text_extents_t extents;
        cairo_text_extents(Cr, text.c_str(), &extents);
        return extents.x_advance;
    }

    // Text with its left, centre or right (Align 0, 0.5, 1) at x and its
    // middle (the height of a capital's half above the baseline) at y.
    void text(const std::string& text, double x, double y, double align = 0)
    {
        // Cairo places text by its baseline and y grows downward, so the baseline goes 0.36 of the
        // font size below the wanted middle.
        cairo_move_to(Cr, x - textWidth(text) * align, y + FontSize * 0.36);
        cairo_show_text(Cr, text.c_str());
    }

    // Text turned to read upward, its middle at x, y.
    void upwardText(const std::string& text, double x, double y)
    {
        // Moving the origin first makes the turn happen about x, y. With y growing downward a
        // negative angle turns the text to read upward, and the restore gives later drawing its
        // upright axes back.
        cairo_save(Cr);
        cairo_translate(Cr, x, y);
        cairo_rotate(Cr, -std::numbers::pi / 2);
        this->text(text, 0, 0, 0.5);
        cairo_restore(Cr);
    }

    void title(const std::string& text, double y)
    {
        // The save and restore confine the bold face, the larger size and the colour to the title,
        // so that later text keeps the canvas's usual font.
        cairo_save(Cr);
        cairo_select_font_face(Cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(Cr, FontSize * 1.25);
        setColour(Colours.Text);
        cairo_text_extents_t extents;
        cairo_text_extents(Cr, text.c_str(), &extents);
        // The 0.45 is text()'s 0.36 times the 1.25 of the larger size, which keeps y the middle of
        // the letters here too.
        cairo_move_to(Cr, (Width - extents.x_advance) / 2, y + FontSize * 0.45);
        cairo_show_text(Cr, text.c_str());
        cairo_restore(Cr);
    }

    // Strokes the current path and clears it, so a caller must not have an unfinished path of its
    // own pending. A line one pixel wide is sharp only on pixel centres, hence the callers'
    // rounding plus 0.5.
    void line(double x1, double y1, double x2, double y2, const TColour& colour, double width = 1)
    {
        setColour(colour);
        cairo_set_line_width(Cr, width);
        cairo_move_to(Cr, x1, y1);
        cairo_line_to(Cr, x2, y2);
        cairo_stroke(Cr);
    }

    void box(double x, double y, double w, double h, const TColour& colour)
    {
        setColour(colour);
        cairo_rectangle(Cr, x, y, w, h);
        cairo_fill(Cr);
    }

    void frame(double x, double y, double w, double h)
    {
        setColour(Colours.Frame);
        cairo_set_line_width(Cr, 1);
        // The half-pixel inset puts the line on the centres of the outermost pixels of the
        // rectangle. Callers pass their plot one pixel larger on each side, so the frame surrounds
        // the data without covering it.
        cairo_rectangle(Cr, x + 0.5, y + 0.5, w - 1, h - 1);
        cairo_stroke(Cr);
    }

    // Diagonal lines over a rectangle, as the chart hatches the Moon's hours.
    void hatch(double x, double y, double w, double h, const TColour& colour)
    {
        cairo_save(Cr);
        cairo_rectangle(Cr, x, y, w, h);
        cairo_clip(Cr);
        setColour(colour);
        cairo_set_line_width(Cr, 1);
        const double step = 8;
        // Each line rises to the right by h, so the first has to start at x - h or further left to
        // reach the upper left corner. Starting on multiples of 8 from the picture's edge makes
        // neighbouring rectangles of the same height and place hatch as one pattern. For x = 100
        // and h = 50 it starts at 48.
        const double start = std::floor((x - h) / step) * step;
        for (double a = start; a < x + w; a += step) {
            cairo_move_to(Cr, a, y + h);
            cairo_line_to(Cr, a + h, y);
        }
        cairo_stroke(Cr);
        cairo_restore(Cr);
    }

    TPicture picture()
    {
        // Cairo may hold drawing back; the flush completes it before the memory is read directly.
        cairo_surface_flush(Surface);
        TPicture picture;
        picture.Width = Width;
        picture.Height = Height;
        picture.Pixels.resize(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
        const unsigned char* data = cairo_image_surface_get_data(Surface);
        // A row of the surface may be longer than its pixels, while Pixels is packed, so the rows
        // are copied one at a time.
        const int stride = cairo_image_surface_get_stride(Surface);
        for (int y = 0; y < Height; ++y)
            std::memcpy(
                &picture.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width)],
                data + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(Width) * 4);
        return picture;
    }

    const int Width;
    const int Height;
    // Refers to one of the static palettes in coloursOf; the canvas does not own it.
    const TColours& Colours;
    const TPalette Palette;
    double FontSize = 12;
    // Owned and released by the canvas, yet public, since the pictures draw paths and write pixels
    // through them where no helper fits.
    cairo_surface_t* Surface = nullptr;
    cairo_t* Cr = nullptr;
};

// A round step for about Count ticks over Span: 1, 2, 2.5 or 5 times a power
// of ten, and at least Least.
double niceStep(double span, double count, double least = 0)
{
    // A count below one is taken as one, and the lower bound keeps the logarithm defined when span
    // is zero. A span of 3.5 with a count of 10 gives raw = 0.35 and power = 0.1; the first
    // multiple not below it is 5, so the step is 0.5.
    const double raw = std::max(span / std::max(count, 1.0), 1e-9);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    // least is applied last and is not rounded, so callers pass a value that is already round,
    // such as 1 for counts of readings.
    return std::max(step, least);
}

// Finds the fewest decimals, up to three, that write the step without loss: 2 needs none, 0.5 one
// and 0.25 two. The tolerance absorbs the error of binary fractions.
int decimalsOf(double step)
{
    int decimals = 0;
    while (decimals < 3 && std::abs(step * std::pow(10.0, decimals) -
                                    std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return decimals;
}

std::string twoDigits(long value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

const std::array<const char*, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The day is a count of days since 1 January 1970, as TNightClock gives it, and names the date on
// which the evening falls.
year_month_day dateOfDay(std::int64_t day)
{
    return year_month_day(sys_days(days(day)));
}

// The night a reading belongs to and the hours since its local noon,
// without NightOf's text, for millions of readings: the zone's offset is
// looked up once a quarter hour of UTC (every zone changes its offset at a
// whole quarter hour).
class TNightClock {
public:
    explicit TNightClock(const TTimeZone& zone)
        : Zone(zone)
    {}

    void place(TUtcTime moment, std::int64_t& day, double& sinceNoonHours)
    {
        const std::int64_t ms = moment.time_since_epoch().count();
        const std::int64_t quarter = floorDiv(ms, MsPerHour / 4);
        // The offset is kept for as long as readings stay in the same quarter hour. Readings in
        // any order give right results, but only runs close in time save lookups.
        if (quarter != Quarter) {
            Quarter = quarter;
            OffsetMs = static_cast<std::int64_t>(Zone.OffsetSeconds(moment)) * 1000;
        }
        // Moving the start of the day to local noon keeps evening and morning in one night. With
        // an offset of one hour, 01:30 UTC on 2 January 1970 is 26.5 hours of local time; less 12
        // that is 14.5, so day is 0, the night of 1 January, and the hours are 14.5.
        const std::int64_t sinceNoon = ms + OffsetMs - 12 * MsPerHour;
        day = floorDiv(sinceNoon, MsPerDay);
        sinceNoonHours = static_cast<double>(sinceNoon - day * MsPerDay) / MsPerHour;
    }

private:
    // Held by reference, so the zone has to outlive the clock.
    const TTimeZone& Zone;
    // No moment falls in this quarter, so the first call to place looks the offset up.
    std::int64_t Quarter = std::numeric_limits<std::int64_t>::min();
    std::int64_t OffsetMs = 0;
};

std::string hourLabel(int hoursSinceNoon)
{
    // Wraps into 0 to 23, also for negative hours, before the digits are made: 5 hours after noon
    // is 17:00 and 14 hours is 02:00.
    return twoDigits(((12 + hoursSinceNoon) % 24 + 24) % 24) + ":00";
}

// Stands in for a plot that has no data. The text colour is set after the frame, which leaves its
// own colour behind.
void noteInFrame(TCanvas& canvas, double x, double y, double w, double h, const std::string& note)
{
    canvas.frame(x, y, w, h);
    canvas.setColour(canvas.Colours.Text);
    canvas.text(note, x + w / 2, y + h / 2, 0.5);
}

} // namespace

// Works in two passes, since the grid's size depends on the first and last night and on the hours
// the readings span: the first places and gathers the readings, the second averages them in cells.
// The cells are then written as pixels, and the axes and the scale are drawn around them.
TPicture DrawHeatmap(const std::vector<TAnalysedReading>& Readings, const TTimeZone& Zone,
                     const TPictureOptions& Options)
{
    TCanvas canvas(Options);
    const double fs = canvas.FontSize;
    const TColours& colours = canvas.Colours;

    // The readings after nightfall, placed in their nights.
    struct TEntry {
        // A compact copy of what the second pass needs, so that a long series does not take the
        // memory of full readings a second time.
        std::int32_t Day;
        float Hours;
        float Brightness;
    };
    std::vector<TEntry> entries;
    TNightClock clock(Zone);
    std::int64_t firstDay = std::numeric_limits<std::int64_t>::max();
    std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    // The extremes start at the opposite ends of their ranges, so the first kept reading sets both
    // of them.
    double earliest = 24;
    double latest = 0;
    // The usual time between readings, for how finely the night is cut.
    std::vector<std::int64_t> gaps;
    std::optional<TUtcTime> previous;
    for (const TAnalysedReading& reading : Readings) {
        // One brightness that is not finite would spoil the mean of its whole cell and the scale,
        // so it is dropped with the readings taken in too much daylight.
        if (reading.SunAltitude >= HeatmapSunAltitude || !std::isfinite(reading.Brightness))
            continue;
        std::int64_t day = 0;
        double sinceNoon = 0;
        clock.place(reading.TimeUtc, day, sinceNoon);
        entries.push_back({static_cast<std::int32_t>(day), static_cast<float>(sinceNoon),
                           static_cast<float>(reading.Brightness)});
        firstDay = std::min(firstDay, day);
        lastDay = std::max(lastDay, day);
        earliest = std::min(earliest, sinceNoon);
        latest = std::max(latest, sinceNoon);
        // Repeated or backward times give no gap, and the number is capped to bound the memory.
        // The long pause over each day does get in, but the median taken below hardly feels it.
        if (previous && gaps.size() < 100000 && reading.TimeUtc > *previous)
            gaps.push_back((reading.TimeUtc - *previous).count());
        previous = reading.TimeUtc;
    }

    const double top = Options.Title.empty() ? fs * 1.5 : fs * 3.5;
    if (!Options.Title.empty())
        canvas.title(Options.Title, fs * 1.6);
    // The margins hold the hours and the zone on the left, the scale on the right and two rows of
    // dates below; the remaining w by h pixels are the plot.
    const int x0 = static_cast<int>(fs * 5.5);
    const int y0 = static_cast<int>(top);
    const int w = Options.Width - x0 - static_cast<int>(fs * 8);
    const int h = Options.Height - y0 - static_cast<int>(fs * 4);
    // Without entries firstDay and lastDay still hold their extreme starting values, and there
    // would be no means to take a percentile of, so the function must end here.
    if (entries.empty()) {
        noteInFrame(canvas, x0, y0, w, h,
                    "No reading taken after nightfall (the Sun below " +
                        formatFixed(-HeatmapSunAltitude, 0) + "\xc2\xb0 under the horizon).");
        return canvas.picture();
    }

    // The night's hours from the evening's first to the morning's last
    // reading, in whole hours.
    const int lowHour = static_cast<int>(std::floor(earliest));
    // At least one hour, so that the divisions by the range below are defined. Readings from 5.4
    // to 17.2 hours after noon give 5 to 18, which is 17:00 to 06:00.
    const int highHour = std::max(static_cast<int>(std::ceil(latest)), lowHour + 1);
    const std::int64_t nights = lastDay - firstDay + 1;
    // A minute is assumed when a single reading, or equal times, give no gap to measure.
    std::int64_t gap = 60000;
    if (!gaps.empty()) {
        // Only the middle element has to be in its sorted place, which is cheaper than sorting all
        // the gaps.
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                         gaps.end());
        gap = std::max<std::int64_t>(gaps[gaps.size() / 2], 1000);
    }
    // One cell a night and two readings' time, or a pixel where those are
    // finer than the pixels: two, so that no row of cells is left empty
    // where the readings' times and the rows' bounds do not line up.
    const std::int64_t columns = std::min<std::int64_t>(nights, w);
    // Readings a minute apart over 13 hours give 13 * 3600000 / 120000 = 390 rows, or h rows if
    // the plot is lower than that.
    const std::int64_t rows = std::clamp<std::int64_t>((highHour - lowHour) * MsPerHour / (2 * gap),
                                                       1, static_cast<std::int64_t>(h));
    // Both grids are stored row by row, with the latest hour in row 0. A count of zero marks a
    // cell without readings, as a sum of zero could not.
    std::vector<float> sums(static_cast<std::size_t>(columns * rows), 0.0f);
    std::vector<std::uint32_t> counts(sums.size(), 0);
    const double rowsPerHour = static_cast<double>(rows) / (highHour - lowHour);
    for (const TEntry& entry : entries) {
        const std::int64_t column = (entry.Day - firstDay) * columns / nights;
        // With 30 rows an hour and a top at 18, a reading at 14.5 hours falls in row 105. A
        // reading exactly at lowHour computes to rows, one past the end, and the clamp brings it
        // back into the last row.
        const auto row = std::clamp<std::int64_t>(
            static_cast<std::int64_t>((highHour - entry.Hours) * rowsPerHour), 0, rows - 1);
        const auto cell = static_cast<std::size_t>(row * columns + column);
        sums[cell] += entry.Brightness;
        ++counts[cell];
    }
    // A separate list, because finding percentiles reorders it while sums has to stay in cell
    // order. From here on a filled cell of sums holds its mean.
    std::vector<float> means;
    for (std::size_t i = 0; i < sums.size(); ++i)
        if (counts[i] > 0) {
            sums[i] /= static_cast<float>(counts[i]);
            means.push_back(sums[i]);
        }
    // The scale: the cells' values but the brightest and darkest 1 %, in
    // half magnitudes, at least one magnitude.
    const auto percentile = [&](double p) {
        // The position is cut to a whole index: of 1000 cells the two calls take the elements 9
        // and 989. A single cell gives index 0 for both.
        const auto at = means.begin() + static_cast<std::ptrdiff_t>(p * (means.size() - 1));
        std::nth_element(means.begin(), at, means.end());
        return static_cast<double>(*at);
    };
    // Rounded outward, so percentiles of 17.3 and 21.6 give a scale from 17 to 22.
    double low = std::floor(percentile(0.01) * 2) / 2;
    double high = std::ceil(percentile(0.99) * 2) / 2;
    // Also covers low equal to high, which would divide by zero further on. From 21 and 21.5 the
    // middle is 21.25, and the scale becomes 20.5 to 21.5.
    if (high - low < 1) {
        const double middle = (high + low) / 2;
        low = std::floor((middle - 0.5) * 2) / 2;
        high = low + 1;
    }

    // Each pixel its cell's colour; cells without readings stay blank.
    cairo_surface_flush(canvas.Surface);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(canvas.Surface));
    const int stride = cairo_image_surface_get_stride(canvas.Surface) / 4;
    // The colours are worked out once for 1024 steps, so that the loop over the pixels only looks
    // them up.
    std::array<std::uint32_t, 1024> ramp{};
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = scaleColour(static_cast<double>(i) / (ramp.size() - 1), Options.Palette);
    // The column of each x is the same in every row, so its division is done once. As x stays
    // below w, the result stays below columns.
    std::vector<std::int64_t> columnOf(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columnOf[static_cast<std::size_t>(x)] = x * columns / w;
    for (int y = 0; y < h; ++y) {
        const std::int64_t row = static_cast<std::int64_t>(y) * rows / h;
        std::uint32_t* line = data + static_cast<std::ptrdiff_t>(y0 + y) * stride + x0;
        for (int x = 0; x < w; ++x) {
            const auto cell =
                static_cast<std::size_t>(row * columns + columnOf[static_cast<std::size_t>(x)]);
            if (counts[cell] == 0)
                continue;
            // Larger magnitudes mean darker sky, so the scale is turned round: on 17 to 22, a cell
            // of 22 gives 0, 19.5 gives 0.5 and 17 gives 1. The clamp takes the cells outside the
            // percentiles to the end colours.
            const double t = std::clamp((high - sums[cell]) / (high - low), 0.0, 1.0);
            line[x] = ramp[static_cast<std::size_t>(std::lround(t * (ramp.size() - 1)))];
        }
    }
    cairo_surface_mark_dirty(canvas.Surface);
    canvas.frame(x0 - 1, y0 - 1, w + 2, h + 2);

    // Hours upward, evening at the bottom.
    const double perHour = static_cast<double>(h) / (highHour - lowHour);
    int hourStep = 1;
    // Takes the smallest step whose labels stand at least 1.8 font sizes apart.
    for (const int step : {1, 2, 3, 4, 6, 12})
        if (step * perHour >= fs * 1.8) {
            hourStep = step;
            break;
        }
    canvas.setColour(colours.Text);
    for (int hour = lowHour; hour <= highHour; ++hour) {
        // Counts from midnight instead of noon. As each step divides 24, the labels fall on the
        // same clock hours on both sides of midnight; a step of 3 gives 18:00, 21:00 and 00:00.
        if ((hour + 12) % hourStep != 0)
            continue;
        const double y = y0 + (highHour - hour) * perHour;
        canvas.line(x0 - fs * 0.4, y, x0 - 1, y, colours.Frame);
        canvas.setColour(colours.Text);
        canvas.text(hourLabel(hour), x0 - fs * 0.6, y, 1);
    }
    canvas.upwardText("Local time (" + Zone.Name() + ")", fs * 1.0, y0 + h / 2.0);

    // Nights along: a date where each is wide enough, else the months.
    const double perNight = static_cast<double>(w) / static_cast<double>(nights);
    const double labelY = y0 + h + fs * 1.1;
    const auto nightX = [&](std::int64_t day) {
        return x0 + static_cast<double>(day - firstDay) * perNight;
    };
    // Stays 0 when not even a date every 14 nights has room, which selects the month labels. With
    // a font size of 12 a label needs 60 pixels, so at 20 pixels a night the step becomes 5.
    int dayStep = 0;
    for (const int step : {1, 2, 5, 7, 14})
        if (step * perNight >= fs * 5) {
            dayStep = step;
            break;
        }
    double lastEnd = -1e9;
    bool yearShown = false;
    // Has to be called from left to right: a label that would touch the last one drawn, or run off
    // the picture, is left out together with its tick. The text below is not measured.
    const auto label = [&](double x, const std::string& text, const std::string& below) {
        const double width = canvas.textWidth(text);
        if (x - width / 2 < lastEnd + fs * 0.8 || x + width / 2 > Options.Width - fs * 0.3)
            return;
        canvas.line(x, y0 + h, x, y0 + h + fs * 0.4, colours.Frame);
        canvas.setColour(colours.Text);
        canvas.text(text, x, labelY, 0.5);
        if (!below.empty())
            canvas.text(below, x, labelY + fs * 1.3, 0.5);
        lastEnd = x + width / 2;
    };
    if (dayStep > 0) {
        for (std::int64_t night = firstDay; night <= lastDay; night += dayStep) {
            const year_month_day date = dateOfDay(night);
            // The year goes under the first date and under the one date in January that falls
            // within the first dayStep days. With a step of 7 exactly one labelled date lies
            // between the 1st and the 7th.
            const bool newYear = !yearShown || (unsigned(date.month()) == 1 &&
                                                unsigned(date.day()) <= unsigned(dayStep));
            label(nightX(night) + perNight / 2,
                  std::string(MonthNames[unsigned(date.month()) - 1]) + " " +
                      std::to_string(unsigned(date.day())),
                  newYear ? std::to_string(int(date.year())) : "");
            yearShown = true;
        }
    } else {
        int monthStep = 12;
        // Uses the mean length of a month, 30.4 days, and takes the smallest step that leaves four
        // font sizes a label.
        for (const int step : {1, 2, 3, 6, 12})
            if (step * 30.4 * perNight >= fs * 4) {
                monthStep = step;
                break;
            }
        const year_month_day first = dateOfDay(firstDay);
        year_month shown = first.year() / first.month();
        // A month that had begun before the first night would have its start left of the plot, so
        // the labels begin with the next one.
        if (first.day() != day(1))
            shown += months(1);
        for (; sys_days(shown / 1).time_since_epoch().count() <= lastDay; shown += months(1)) {
            const int index = static_cast<int>(unsigned(shown.month())) - 1;
            // Counting from January keeps the labels on the same months each year: a step of 3
            // gives Jan, Apr, Jul and Oct, and a step of 12 only January, where the year takes the
            // place of the month's name.
            if (index % monthStep != 0)
                continue;
            const std::int64_t start = sys_days(shown / 1).time_since_epoch().count();
            const std::string yearText = std::to_string(int(shown.year()));
            const bool newYear = !yearShown || index == 0;
            label(nightX(start),
                  monthStep == 12 ? yearText : MonthNames[static_cast<std::size_t>(index)],
                  newYear && monthStep != 12 ? yearText : "");
            yearShown = true;
        }
    }

    // The scale: darker sky higher, as the numbers grow.
    const double barX = x0 + w + fs * 1.2;
    const double barW = fs * 1.2;
    // One box for each pixel row, on whole coordinates so that no seams show. The top row is t =
    // 0, the darkest, in agreement with the cells' colours.
    for (int y = 0; y < h; ++y) {
        const std::uint32_t pixel =
            scaleColour(static_cast<double>(y) / std::max(h - 1, 1), Options.Palette);
        canvas.box(barX, y0 + y, barW, 1,
                   TColour{((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0,
                           (pixel & 0xff) / 255.0, 1});
    }
    canvas.frame(barX - 1, y0 - 1, barW + 2, h + 2);
    const double scaleStep = niceStep(high - low, h / (fs * 2.5), 0.1);
    // The small tolerances keep a tick that falls exactly on low or high from being lost to
    // rounding, in the division or in the repeated addition.
    for (double value = std::ceil(low / scaleStep - 1e-9) * scaleStep; value <= high + 1e-9;
         value += scaleStep) {
        // Uses h - 1, as the bar does, so that high meets its first row and low its last.
        const double y = y0 + (high - value) / (high - low) * (h - 1);
        canvas.line(barX + barW, y, barX + barW + fs * 0.3, y, colours.Frame);
        canvas.setColour(colours.Text);
        canvas.text(formatFixed(value, decimalsOf(scaleStep)), barX + barW + fs * 0.5, y);
    }
    canvas.upwardText("mag/arcsec\xc2\xb2", Options.Width - fs * 1.0, y0 + h / 2.0);
    return canvas.picture();
}

// Reduces the readings to whole bin numbers first, so that counting and finding the mode work on
// integers; magnitudes are computed from them again only for the axes and the label.
TPicture DrawHistogram(const std::vector<TAnalysedReading>& Readings,
                       const TPictureOptions& Options)
{
    TCanvas canvas(Options);
    const double fs = canvas.FontSize;
    const TColours& colours = canvas.Colours;
    constexpr double BinWidth = 0.05;

    // Bins centred on the multiples of 0.05 mag.
    std::vector<long> bins;
    // A brightness that is not finite has no bin number, so it must not reach the rounding. A
    // value of 21.43 is 428.6 bin widths and goes to bin 429, centred on 21.45.
    for (const TAnalysedReading& reading : Readings)
        if (reading.Twilight == TTwilight::Night && reading.Clear == true &&
            reading.MoonAltitude < -10 && std::isfinite(reading.Brightness))
            bins.push_back(std::lround(reading.Brightness / BinWidth));

    // The line with the number of readings follows the title, or takes its place, and the plot's
    // top is measured from wherever that line ends up.
    double y = fs * 1.6;
    if (!Options.Title.empty()) {
        canvas.title(Options.Title, y);
        y += fs * 2;
    }
    canvas.setColour(colours.Text);
    canvas.text(std::to_string(bins.size()) +
                    " clear readings of the astronomical night with the Moon below -10\xc2\xb0",
                Options.Width / 2.0, y, 0.5);
    const int x0 = static_cast<int>(fs * 6);
    const int y0 = static_cast<int>(y + fs * 1.5);
    const int w = Options.Width - x0 - static_cast<int>(fs * 2.5);
    const int h = Options.Height - y0 - static_cast<int>(fs * 4.5);
    if (bins.empty()) {
        noteInFrame(canvas, x0, y0, w, h,
                    "No clear reading of the astronomical night with the Moon away.");
        return canvas.picture();
    }
    const auto [lowest, highest] = std::minmax_element(bins.begin(), bins.end());
    // An empty bin at either end keeps the outer bars off the frame. Bins 420 to 440 give 419 to
    // 441, which are 23 counts; a single reading gives three.
    const long first = *lowest - 1;
    const long last = *highest + 1;
    std::vector<std::size_t> counts(static_cast<std::size_t>(last - first + 1), 0);
    for (const long bin : bins)
        ++counts[static_cast<std::size_t>(bin - first)];
    // The first of the fullest bins: the brighter, should two tie.
    const std::size_t modeIndex =
        static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const double mode = static_cast<double>(first + static_cast<long>(modeIndex)) * BinWidth;
    const std::size_t most = counts[modeIndex];

    // The axis ends half a bin beyond the outer centres, so that it holds exactly counts.size()
    // bins and the bars line up with the values. For bins 419 to 441 it runs from 20.925 to
    // 22.075.
    const double left = (static_cast<double>(first) - 0.5) * BinWidth;
    const double right = (static_cast<double>(last) + 0.5) * BinWidth;
    // The 15 % above the fullest bar leaves room for the mode's label. For a bar of 100 readings
    // and a step of 20, 115 is rounded up to a top of 120.
    const double countStep = niceStep(static_cast<double>(most) * 1.15, h / (fs * 3), 1);
    const double countTop = std::ceil(static_cast<double>(most) * 1.15 / countStep) * countStep;
    const auto xOf = [&](double value) { return x0 + (value - left) / (right - left) * w; };
    const auto yOf = [&](double count) { return y0 + h - count / countTop * h; };

    // Grid and labels first, the bars over them.
    for (double count = 0; count <= countTop + 1e-9; count += countStep) {
        // Rounded to the centre of a pixel row, which keeps the one-pixel line sharp.
        const double gy = std::round(yOf(count)) + 0.5;
        canvas.line(x0, gy, x0 + w, gy, colours.Grid);
        canvas.setColour(colours.Text);
        canvas.text(formatFixed(count, 0), x0 - fs * 0.5, gy, 1);
    }
    const double valueStep = niceStep(right - left, w / (fs * 6), BinWidth);
    for (double value = std::ceil(left / valueStep - 1e-9) * valueStep; value <= right + 1e-9;
         value += valueStep) {
        const double gx = std::round(xOf(value)) + 0.5;
        canvas.line(gx, y0 + h, gx, y0 + h + fs * 0.4, colours.Frame);
        canvas.setColour(colours.Text);
        canvas.text(formatFixed(value, std::max(decimalsOf(valueStep), 1)), gx, y0 + h + fs * 1.2,
                    0.5);
    }
    canvas.setColour(colours.Text);
    canvas.text("mag/arcsec\xc2\xb2 (darker to the right)", x0 + w / 2.0, y0 + h + fs * 2.9, 0.5);
    canvas.upwardText("readings", fs * 1.0, y0 + h / 2.0);

    const double binPixels = static_cast<double>(w) / static_cast<double>(counts.size());
    // Bars narrower than five pixels get no gap, since it would take too much of their width.
    const double gapPixels = binPixels >= 5 ? 1 : 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        const double bx = std::round(x0 + static_cast<double>(i) * binPixels);
        // The right edge is computed by the formula the next bar uses for its left edge, so
        // rounding leaves neither an overlap, which would show in a translucent colour, nor an
        // uneven seam.
        const double bw = std::round(x0 + static_cast<double>(i + 1) * binPixels) - bx - gapPixels;
        const double by = std::round(yOf(static_cast<double>(counts[i])));
        canvas.box(bx, by, std::max(bw, 1.0), y0 + h - by, colours.Bars);
    }
    canvas.frame(x0 - 1, y0 - 1, w + 2, h + 2);

    // The mode: a mark from above its bar up to its label.
    const double mx = std::round(xOf(mode)) + 0.5;
    const double barTop = std::round(yOf(static_cast<double>(most)));
    const std::string text = "mode " + formatFixed(mode, 2) + " mag/arcsec\xc2\xb2";
    const double labelY = y0 + fs * 0.9;
    // A line two pixels wide centred on a half pixel would blur over three columns; without
    // antialiasing it is drawn hard. The default has to come back for the text and whatever
    // follows.
    cairo_set_antialias(canvas.Cr, CAIRO_ANTIALIAS_NONE);
    canvas.line(mx, labelY + fs * 0.9, mx, barTop - 3, colours.Marker, 2);
    cairo_set_antialias(canvas.Cr, CAIRO_ANTIALIAS_DEFAULT);
    const double width = canvas.textWidth(text);
    // Centres the label on the mark but holds it inside the plot when the mode lies near one end.
    const double labelX = std::clamp(mx - width / 2, x0 + fs * 0.3, x0 + w - width - fs * 0.3);
    canvas.setColour(colours.Marker);
    canvas.text(text, labelX, labelY);
    return canvas.picture();
}

// Shows local noon to local noon, beginning on the date Night. Shading goes down first, then grid
// and axes, then the curves inside a clip, and last the frame and the legend.
TPicture DrawNight(const std::vector<TAnalysedReading>& Readings,
                   const std::vector<TNightSample>& Samples, const std::string& Night,
                   const TGeoPosition& Position, const TTimeZone& Zone,
                   const TPictureOptions& Options)
{
    TUtcTime evening{};
    // The length test holds Night to a bare date of ten characters, whatever longer text
    // isoTextToTime may take. It comes before the canvas, so a wrong date costs no drawing.
    if (Night.size() != 10 || !isoTextToTime(Night, evening))
        throw EPicture("\"" + Night + "\" is not a night's date such as 2026-12-17.");
    TCanvas canvas(Options);
    const double fs = canvas.FontSize;
    const TColours& colours = canvas.Colours;
    // The parsed date is reused as local time, and both noons are converted on their own. A night
    // in which the clocks change therefore spans its real 23 or 25 hours.
    const TUtcTime start = Zone.ToUtc(TLocalTime(evening.time_since_epoch()) + hours(12));
    const TUtcTime end = Zone.ToUtc(TLocalTime(evening.time_since_epoch()) + hours(36));

    // Points into Readings, which is not changed while the picture is drawn. The span is half
    // open, so a reading at the closing noon belongs to the next night.
    std::vector<const TAnalysedReading*> readings;
    for (const TAnalysedReading& reading : Readings)
        if (reading.TimeUtc >= start && reading.TimeUtc < end && std::isfinite(reading.Brightness))
            readings.push_back(&reading);
    std::vector<std::pair<TUtcTime, double>> temperatures;
    for (const TNightSample& sample : Samples)
        if (sample.TimeUtc >= start && sample.TimeUtc < end && sample.Temperature &&
            std::isfinite(*sample.Temperature))
            temperatures.emplace_back(sample.TimeUtc, *sample.Temperature);
    // The line below joins neighbours in this list, so it has to be in time order whatever the
    // order of the samples. Pairs compare by time first.
    std::sort(temperatures.begin(), temperatures.end());

    // The axes' ranges as the chart fits them: the values with a tenth more
    // room, at least Least wide, on round ticks.
    const auto fit = [](std::optional<std::pair<double, double>> values, double low, double high,
                        double least) {
        if (values) {
            const double middle = (values->first + values->second) / 2;
            const double half = std::max((values->second - values->first) / 2 * 1.1, least / 2);
            low = middle - half;
            high = middle + half;
        }
        double step = 50;
        for (const double candidate : {0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0})
            if (std::ceil(high / candidate) - std::floor(low / candidate) <= 8) {
                step = candidate;
                break;
            }
        return std::array<double, 3>{std::floor(low / step) * step, std::ceil(high / step) * step,
                                     step};
    };
    std::optional<std::pair<double, double>> brightnessSpan;
    for (const TAnalysedReading* reading : readings)
        brightnessSpan = brightnessSpan
                             ? std::pair(std::min(brightnessSpan->first, reading->Brightness),
                                         std::max(brightnessSpan->second, reading->Brightness))
                             : std::pair(reading->Brightness, reading->Brightness);
    std::optional<std::pair<double, double>> temperatureSpan;
    for (const auto& [moment, value] : temperatures)
        temperatureSpan = temperatureSpan ? std::pair(std::min(temperatureSpan->first, value),
                                                      std::max(temperatureSpan->second, value))
                                          : std::pair(value, value);
    const auto brightnessAxis = fit(brightnessSpan, 16, 22, 1);
    const auto temperatureAxis = fit(temperatureSpan, -10, 20, 10);

    double titleY = fs * 1.6;
    std::string heading = "Night of " + Night + " (" + Zone.Name() + ")";
    if (!Options.Title.empty())
        heading = Options.Title + " \xe2\x80\x94 " + heading;
    canvas.title(heading, titleY);
    const int x0 = static_cast<int>(fs * 5.5);
    const int y0 = static_cast<int>(titleY + fs * 1.8);
    const int w = Options.Width - x0 - static_cast<int>(fs * 5.5);
    const int h = Options.Height - y0 - static_cast<int>(fs * 5);
    const double span = static_cast<double>((end - start).count());
    // Places moments by elapsed time, so an hour has the same width everywhere, also when the
    // clocks change.
    const auto xOf = [&](TUtcTime moment) {
        return x0 + static_cast<double>((moment - start).count()) / span * w;
    };
    const auto yOfBrightness = [&](double value) {
        return y0 + (brightnessAxis[1] - value) / (brightnessAxis[1] - brightnessAxis[0]) * h;
    };
    const auto yOfTemperature = [&](double value) {
        return y0 + (temperatureAxis[1] - value) / (temperatureAxis[1] - temperatureAxis[0]) * h;
    };

    // The bands behind everything: the Sun's light, then the Moon hatched.
    std::vector<TTwilightPeriod> twilight;
    std::vector<TTimeSpan> moonUp;
    try {
        twilight = TwilightPeriods(Position, start, end);
        moonUp = MoonUpPeriods(Position, start, end);
    } catch (const Exception&) {
        // Sun and Moon that cannot be worked out leave the night unshaded,
        // as in the chart.
        twilight.clear();
        // The twilight may already be filled when the Moon's calculation throws; clearing both
        // avoids a half shaded night.
        moonUp.clear();
    }
    for (const TTwilightPeriod& period : twilight) {
        // The dark of the night keeps the plain background; Bands has no colour for it.
        if (period.Twilight == TTwilight::Night)
            continue;
        const double a = xOf(period.Begin);
        canvas.box(a, y0, xOf(period.End) - a, h,
                   colours.Bands[static_cast<std::size_t>(period.Twilight)]);
    }
    for (const TTimeSpan& period : moonUp) {
        const double a = xOf(period.Begin);
        canvas.hatch(a, y0, xOf(period.End) - a, h, colours.Moon);
    }

    // The grid: brightness ticks across, every fourth hour of local time along.
    for (double value = brightnessAxis[0]; value <= brightnessAxis[1] + 1e-9;
         value += brightnessAxis[2]) {
        const double gy = std::round(yOfBrightness(value)) + 0.5;
        canvas.line(x0, gy, x0 + w, gy, colours.Grid);
        canvas.setColour(colours.Text);
        canvas.text(formatFixed(value, decimalsOf(brightnessAxis[2])), x0 - fs * 0.5, gy, 1);
    }
    if (temperatureSpan)
        for (double value = temperatureAxis[0]; value <= temperatureAxis[1] + 1e-9;
             value += temperatureAxis[2]) {
            const double gy = std::round(yOfTemperature(value)) + 0.5;
            canvas.line(x0 + w, gy, x0 + w + fs * 0.4, gy, colours.Frame);
            canvas.setColour(colours.Temperature);
            canvas.text(formatFixed(value, decimalsOf(temperatureAxis[2])), x0 + w + fs * 0.6, gy);
        }
    // Steps through real time and asks the zone for each moment, so the labels stay on the right
    // clock hours across a change of offset, even one that is not a whole hour. The closing noon
    // is included.
    for (TUtcTime moment = start; moment <= end; moment += minutes(15)) {
        const TLocalTime local = Zone.ToLocal(moment);
        const auto time = hh_mm_ss(local - floor<days>(local));
        if (time.minutes().count() != 0 || time.hours().count() % 4 != 0)
            continue;
        const double gx = std::round(xOf(moment)) + 0.5;
        canvas.line(gx, y0, gx, y0 + h + fs * 0.4, colours.Grid);
        canvas.setColour(colours.Text);
        canvas.text(twoDigits(time.hours().count()) + ":00", gx, y0 + h + fs * 1.2, 0.5);
    }
    canvas.setColour(colours.Text);
    canvas.upwardText("mag/arcsec\xc2\xb2 (darker higher)", fs * 1.0, y0 + h / 2.0);
    if (temperatureSpan) {
        canvas.setColour(colours.Temperature);
        // Split in two because C is a hexadecimal digit: written in one piece it would be read as
        // part of the escape before it.
        canvas.upwardText("\xc2\xb0"
                          "C",
                          Options.Width - fs * 1.0, y0 + h / 2.0);
    }

    // The clip keeps wide lines and round marks at the edges from running over the axes. The
    // restore below ends it and also brings back the line settings.
    cairo_save(canvas.Cr);
    cairo_rectangle(canvas.Cr, x0, y0, w, h);
    cairo_clip(canvas.Cr);
    cairo_set_line_join(canvas.Cr, CAIRO_LINE_JOIN_ROUND);
    // Temperature under the brightness.
    if (!temperatures.empty()) {
        canvas.setColour(colours.Temperature);
        cairo_set_line_width(canvas.Cr, 1.5);
        for (std::size_t i = 0; i < temperatures.size(); ++i) {
            const double x = xOf(temperatures[i].first);
            const double y = yOfTemperature(temperatures[i].second);
            // More than 20 minutes without a sample starts a new piece, so that no line is drawn
            // across a time without data.
            if (i == 0 || temperatures[i].first - temperatures[i - 1].first > minutes(20))
                cairo_move_to(canvas.Cr, x, y);
            else
                cairo_line_to(canvas.Cr, x, y);
        }
        cairo_stroke(canvas.Cr);
    }
    // The brightness: a line through the readings not judged cloudy, broken
    // at a cloudy one or a gap; the cloudy ones as hollow marks.
    canvas.setColour(colours.Brightness);
    cairo_set_line_width(canvas.Cr, 2);
    // last is the reading the next one may join, null after a cloudy one; joined tells whether
    // last is already part of a line. With clear readings at 22:00, 22:05 and 23:00 and then a
    // cloudy one, the first two make a line and the third goes to alone.
    const TAnalysedReading* last = nullptr;
    std::vector<std::pair<double, double>> alone;
    bool joined = false;
    // Readings are joined in the order given, so they have to come in time order for the line to
    // run from left to right.
    for (const TAnalysedReading* reading : readings) {
        if (reading->Clear == false) {
            if (last && !joined)
                alone.emplace_back(xOf(last->TimeUtc), yOfBrightness(last->Brightness));
            last = nullptr;
            continue;
        }
        const double x = xOf(reading->TimeUtc);
        const double y = yOfBrightness(reading->Brightness);
        if (last && reading->TimeUtc - last->TimeUtc <= minutes(20)) {
            // Only a new line needs its starting point; after that the path's current point is
            // already at last.
            if (!joined)
                cairo_move_to(canvas.Cr, xOf(last->TimeUtc), yOfBrightness(last->Brightness));
            cairo_line_to(canvas.Cr, x, y);
            joined = true;
        } else {
            if (last && !joined)
                alone.emplace_back(xOf(last->TimeUtc), yOfBrightness(last->Brightness));
            joined = false;
        }
        last = reading;
    }
    // The loop settles a reading only when the next one arrives, so the final one is settled here.
    if (last && !joined)
        alone.emplace_back(xOf(last->TimeUtc), yOfBrightness(last->Brightness));
    // The line has to be stroked before the dots are added, as they are filled and share the same
    // current path.
    cairo_stroke(canvas.Cr);
    for (const auto& [x, y] : alone) {
        // Without a new sub-path Cairo would draw a line from the end of the previous circle to
        // the start of this one.
        cairo_new_sub_path(canvas.Cr);
        cairo_arc(canvas.Cr, x, y, 2, 0, 2 * std::numbers::pi);
    }
    cairo_fill(canvas.Cr);
    canvas.setColour(colours.Cloudy);
    cairo_set_line_width(canvas.Cr, 1.2);
    const double markRadius = std::max(2.5, fs * 0.25);
    for (const TAnalysedReading* reading : readings)
        if (reading->Clear == false) {
            cairo_new_sub_path(canvas.Cr);
            cairo_arc(canvas.Cr, xOf(reading->TimeUtc), yOfBrightness(reading->Brightness),
                      markRadius, 0, 2 * std::numbers::pi);
        }
    cairo_stroke(canvas.Cr);
    cairo_restore(canvas.Cr);
    canvas.frame(x0 - 1, y0 - 1, w + 2, h + 2);
    if (readings.empty()) {
        canvas.setColour(colours.Text);
        canvas.text("No readings this night.", x0 + w / 2.0, y0 + h / 2.0, 0.5);
    }

    // The legend, one row under the hours.
    struct TItem {
        int Kind; // 0 line, 1 hollow mark, 2 band, 3 hatch
        TColour Colour;
        std::string Text;
    };
    std::vector<TItem> items = {{0, colours.Brightness, "Brightness"},
                                {1, colours.Cloudy, "Cloudy"}};
    // Listed under the same condition as the temperature axis, so the legend names no curve that
    // is missing.
    if (temperatureSpan)
        items.push_back({0, colours.Temperature, "Temperature"});
    items.push_back({2, colours.Bands[0], "Day"});
    // One entry, in the civil twilight's colour, stands for the three twilight bands.
    items.push_back({2, colours.Bands[1], "Twilight"});
    items.push_back({3, colours.Moon, "Moon up"});
    const double swatch = fs * 1.6;
    double total = 0;
    // The row is measured before it is drawn so that it can be centred. These widths have to match
    // the advances of lx in the loop below; the space after the last item is taken off again.
    for (const TItem& item : items)
        total += swatch + fs * 0.5 + canvas.textWidth(item.Text) + fs * 1.5;
    total -= fs * 1.5;
    double lx = (Options.Width - total) / 2;
    const double ly = y0 + h + fs * 3.2;
    for (const TItem& item : items) {
        switch (item.Kind) {
        case 0:
            canvas.line(lx, ly, lx + swatch, ly, item.Colour, 2);
            break;
        case 1:
            canvas.setColour(item.Colour);
            cairo_set_line_width(canvas.Cr, 1.2);
            // The label drawn before this item leaves a current point at its end, and the arc
            // would otherwise be joined to it by a line.
            cairo_new_sub_path(canvas.Cr);
            cairo_arc(canvas.Cr, lx + swatch / 2, ly, markRadius, 0, 2 * std::numbers::pi);
            cairo_stroke(canvas.Cr);
            break;
        case 2:
            canvas.box(lx, ly - fs * 0.5, swatch, fs, item.Colour);
            break;
        default:
            canvas.hatch(lx, ly - fs * 0.5, swatch, fs, item.Colour);
            break;
        }
        lx += swatch + fs * 0.5;
        canvas.setColour(colours.Text);
        canvas.text(item.Text, lx, ly);
        lx += canvas.textWidth(item.Text) + fs * 1.5;
    }
    return canvas.picture();
}

// The size test comes first because Cairo is told the dimensions and would read past the end of a
// shorter vector. Pixels must be premultiplied ARGB, as the drawing functions return them.
void WritePng(const TPicture& Picture, const std::string& Path)
{
    if (Picture.Width <= 0 || Picture.Height <= 0 ||
        Picture.Pixels.size() !=
            static_cast<std::size_t>(Picture.Width) * static_cast<std::size_t>(Picture.Height))
        throw EPicture(Path + " was not written: the picture is empty.");
    // Cairo reads the pixels and does not keep them.
    auto* data =
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(Picture.Pixels.data()));
    // The rows are packed, so the stride is four bytes a pixel. The surface only borrows the
    // memory and is destroyed before the function returns.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, Picture.Width, Picture.Height, Picture.Width * 4);
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png(surface, Path.c_str());
    // Destroyed ahead of the test, so that success and failure both release it; the status is a
    // plain value and outlives the surface.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw EPicture(Path + " cannot be written: " + statusText(status) + ".");
}

// Gives the layout the drawing functions give: packed rows of 32-bit pixels from the top, each
// with its alpha in the highest byte.
TPicture ReadPng(const std::string& Path)
{
    cairo_surface_t* surface = cairo_image_surface_create_from_png(Path.c_str());
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        // A failed load still returns a surface object that carries the error, and it needs
        // releasing like any other.
        cairo_surface_destroy(surface);
        throw EPicture(Path + " cannot be read as a PNG picture: " + statusText(status) + ".");
    }
    // Opaque pictures come back as RGB24, whose unused byte is undefined.
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    cairo_surface_flush(surface);
    TPicture picture;
    picture.Width = cairo_image_surface_get_width(surface);
    picture.Height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    picture.Pixels.resize(static_cast<std::size_t>(picture.Width) *
                          static_cast<std::size_t>(picture.Height));
    for (int y = 0; y < picture.Height; ++y) {
        std::uint32_t* row =
            &picture.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Width)];
        // Copied row by row because the surface's stride may exceed four bytes a pixel.
        std::memcpy(row, data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(picture.Width) * 4);
        // Sets the alpha to full, so that an opaque picture written by WritePng compares equal,
        // pixel for pixel, once it is read back.
        if (opaque)
            for (int x = 0; x < picture.Width; ++x)
                row[x] |= 0xff000000u;
    }
    cairo_surface_destroy(surface);
    return picture;
}
