#include "app/NightSide.h"

#include "app/QtText.h"
#include "app/ScreenFit.h"
#include "astro/SunMoon.h"
#include "astro/TimeZone.h"
#include "output/SkyglowFile.h"
#include "output/SkyglowReader.h"
#include "platform/Conversions.h"
#include "platform/Exception.h"
#include "settings/ReadingsFile.h"

#include <QBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The moment a local date-time value of the zone stands for. Of the two that
// an hour the clock repeats gives, the later one that comes no later than
// Later (the moment of the line after it in the file), or else the earlier;
// a time the clock skipped is taken as on the clock before the change.
qint64 momentOfLocal(const TTimeZone& zone, TDateTime value, qint64 later)
{
    using namespace std::chrono;
    const auto local = TLocalTime(milliseconds(std::llround((value - 25569.0) * 86400000.0)));
    const auto asUtc = TUtcTime(local.time_since_epoch());
    std::vector<qint64> moments;
    for (const TUtcTime probe : {asUtc - days(1), asUtc, asUtc + days(1)}) {
        const TUtcTime moment(local.time_since_epoch() - seconds(zone.OffsetSeconds(probe)));
        if (zone.ToLocal(moment) == local)
            moments.push_back(moment.time_since_epoch().count());
    }
    if (moments.empty())
        return (local.time_since_epoch() - seconds(zone.OffsetSeconds(asUtc - days(1)))).count();
    std::sort(moments.begin(), moments.end());
    for (auto moment = moments.rbegin(); moment != moments.rend(); ++moment) {
        if (*moment <= later)
            return *moment;
    }
    return moments.front();
}

// The box layout, at any depth, that holds the widget.
QBoxLayout* layoutHolding(QLayout* layout, QWidget& widget)
{
    if (layout == nullptr)
        return nullptr;
    if (layout->indexOf(&widget) >= 0)
        return qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        if (QBoxLayout* found = layoutHolding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

// The device type that a skyglow file's header gives for a model entry.
std::string deviceTypeFor(int model)
{
    return model == 1 ? "SQM-LR" : model == 2 ? "SQM-LU" : "SQM-LE";
}

} // namespace

QString SkyNote(const TGeoPosition& Position, TUtcTime Moment)
{
    TSkyState sky;
    try {
        sky = SkyAt(Position, Moment);
    } catch (const Exception&) {
        // Without the Sun and Moon library the reading stands on its own.
        return {};
    }
    static const char* const twilight[] = {"Day", "Civil twilight", "Nautical twilight",
                                           "Astronomical twilight", "Night"};
    const auto degrees = [](double value) {
        return fromText(formatFixed(value, 1)).replace(QLatin1Char('-'), QChar(0x2212)) +
               QChar(0x00B0);
    };
    return QStringLiteral("Sun %1\n%2\nMoon %3, %4 % lit")
        .arg(degrees(sky.SunAltitude),
             QString::fromLatin1(twilight[static_cast<int>(sky.Twilight)]),
             degrees(sky.MoonAltitude), fromText(formatFixed(sky.MoonIllumination * 100, 0)));
}

TNightSide::TNightSide(QWidget& Window, QWidget& Panels, TNightChart& Chart)
    : FWindow(Window)
    , FPanels(Panels)
    , FChart(Chart)
    , FRow(layoutHolding(Window.layout(), Chart))
{
    if (FRow == nullptr)
        throw Exception("The night chart is not in the window's layout.");
}

void TNightSide::SetChartShown(bool Shown)
{
    if (Shown == !FChart.isHidden())
        return;
    if (!Shown) {
        FChartWidth = FChart.width();
        FChart.hide();
        if (FChart.isWindow())
            return;
        // The window gives back the chart's width; the panels keep theirs.
        const int panelsWidth = FPanels.width();
        FPanels.setMinimumWidth(0);
        FPanels.setMaximumWidth(QWIDGETSIZE_MAX);
        FWindow.layout()->activate();
        if (FWindow.isVisible())
            FWindow.resize(std::max(FWindow.width() - FChartWidth, panelsWidth), FWindow.height());
        return;
    }

    // Beside the panels where the screen has room for both, the window
    // growing to the right by the chart's width; in a window of its own on a
    // narrow screen.
    const QRect room = ClientRoom(FWindow);
    const int panelsWidth = FPanels.width();
    const int chartLeast = std::max(FChart.minimumWidth(), FChart.minimumSizeHint().width());
    if (room.isEmpty() || panelsWidth + chartLeast <= room.width()) {
        if (FChart.isWindow()) {
            FChart.setParent(&FWindow, Qt::Widget);
            FRow->addWidget(&FChart, 1);
        }
        const int width = FWindow.width();
        FPanels.setFixedWidth(panelsWidth);
        FChart.show();
        FWindow.layout()->activate();
        if (FWindow.isVisible()) {
            const int wanted = width + FChartWidth;
            FWindow.resize(room.isEmpty() ? wanted : std::min(wanted, room.width()),
                           FWindow.height());
            FitToScreen(FWindow, false);
        }
        return;
    }
    if (!FChart.isWindow()) {
        FRow->removeWidget(&FChart);
        FChart.setParent(&FWindow, Qt::Window);
        FChart.setWindowTitle(QStringLiteral("Night chart"));
        // Beside the main window where there is room, over its right side
        // where there is not.
        FChart.resize(FChartWidth, FWindow.height());
        const QRect main = FWindow.frameGeometry();
        FChart.move(main.right() + 1, main.top());
    }
    FChart.show();
    FitToScreen(FChart, false);
}

void TNightSide::MeterPrepared(int Model)
{
    FCalibrationAsked = false;
    FCalibration.clear();
    FDeviceType = deviceTypeFor(Model);
}

bool TNightSide::CalibrationWanted(bool SavingSkyglow) const
{
    return SavingSkyglow && !FCalibrationAsked;
}

void TNightSide::CalibrationTaken(const TReading& Reading)
{
    if (Reading.Stage != TReadingStage::Complete)
        return;
    FCalibrationAsked = true;
    FCalibration = Reading.UnitCalibration;
}

QString TNightSide::SaveSkyglowReading(const TReading& Reading, const std::string& Folder,
                                       const TSite& Site, const std::string& SiteError) const
{
    const QString failed = QStringLiteral("Could not save reading to the skyglow file");
    if (Folder.empty())
        return failed + QStringLiteral(": no folder is given.");
    if (!SiteError.empty())
        return failed + QStringLiteral(". ") + fromText(SiteError);
    try {
        // A later night's file gets the calibration of the meter object's
        // first reading in its header.
        TReading reading = Reading;
        if (reading.UnitCalibration.empty())
            reading.UnitCalibration = FCalibration;
        TSkyglowOptions options;
        options.Folder = Folder;
        options.DeviceType = FDeviceType;
        TSkyglowFile(Site, options).Append(reading);
    } catch (const ESkyglowFile& error) {
        return fromText(error.Message());
    } catch (const ESite& error) {
        return failed + QStringLiteral(". ") + fromText(error.Message());
    }
    return {};
}

std::size_t TNightSide::LoadNight(const QDateTime& Moment, const TNightSources& Sources)
{
    FChart.ShowNight(Moment);

    std::vector<TNightPoint> points;
    if (!Sources.SkyglowFolder.empty()) {
        try {
            const TTimeZone zone = TTimeZone::FromName(Sources.Site.TimeZone);
            const std::vector<std::string> files = SkyglowFilesBetween(
                Sources.SkyglowFolder, zone, utcOf(FChart.Start()), utcOf(FChart.End()),
                Sources.Site.InstrumentId, deviceTypeFor(Sources.Model));
            for (const std::string& file : files) {
                for (const TSkyglowRecord& record : ReadSkyglowRecords(file))
                    points.push_back({record.TimeUtc.time_since_epoch().count(), record.Brightness,
                                      record.Temperature});
            }
        } catch (const ESite&) {
            // A zone gone from the system's database: the chart starts empty.
        }
    }
    const auto earlier = [](const TNightPoint& a, const TNightPoint& b) {
        return a.MsSinceEpoch < b.MsSinceEpoch;
    };
    std::stable_sort(points.begin(), points.end(), earlier);

    // The readings file from its end back to the night's start, and two
    // hours more for lines that a clock put back wrote out of order: one
    // night, however many years the file holds.
    const TTimeZone computer = TTimeZone::System();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<TNightPoint> saved;
    std::optional<qint64> later;
    const TDateTime stopBefore = dateTimeOf(FChart.Start()) - 2.0 / 24;
    std::size_t unreadable = 0;
    try {
        unreadable =
            ReadReadingsFileBackwards(Sources.ReadingsFile, [&](const TStoredReading& reading) {
                if (reading.Timestamp < stopBefore)
                    return false;
                const qint64 ms = momentOfLocal(computer, reading.Timestamp, later.value_or(now));
                later = ms;
                saved.push_back({ms, reading.Brightness, reading.Temperature});
                return true;
            }).Unreadable;
    } catch (const Exception&) {
        // No readings file yet, or none that can be read: nothing to show.
    }

    // A reading saved to both files is shown once, at the skyglow file's
    // time. The skyglow files cover the spans where their readings follow
    // each other within the longest period of Read Every (and a minute), and
    // a second either side: the readings file keeps the time to the second,
    // the skyglow file to the millisecond.
    constexpr qint64 longestGap = 61 * 60 * 1000;
    std::vector<std::pair<qint64, qint64>> covered;
    for (const TNightPoint& point : points) {
        if (!covered.empty() && point.MsSinceEpoch - covered.back().second <= longestGap)
            covered.back().second = point.MsSinceEpoch;
        else
            covered.emplace_back(point.MsSinceEpoch, point.MsSinceEpoch);
    }
    const auto isCovered = [&covered](qint64 ms) {
        const auto span = std::lower_bound(
            covered.begin(), covered.end(), ms,
            [](const std::pair<qint64, qint64>& run, qint64 at) { return run.second + 999 < at; });
        return span != covered.end() && span->first - 999 <= ms;
    };
    for (const TNightPoint& point : saved) {
        if (!isCovered(point.MsSinceEpoch))
            points.push_back(point);
    }
    std::stable_sort(points.begin(), points.end(), earlier);
    FChart.SetPoints(points);
    return unreadable;
}
