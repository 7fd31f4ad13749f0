#include "app/NightSide.h"

#include "app/QtText.h"
#include "astro/TimeZone.h"
#include "output/SkyglowFile.h"
#include "output/SkyglowReader.h"
#include "settings/ReadingsFile.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// The device type that a skyglow file's header gives for a model entry.
std::string deviceTypeFor(int model)
{
    return model == 1 ? "SQM-LR" : model == 2 ? "SQM-LU" : "SQM-LE";
}

} // namespace

TNightSide::TNightSide(QWidget& Window, QWidget& Panels, TNightChart& Chart)
    : FWindow(Window)
    , FPanels(Panels)
    , FChart(Chart)
{}

void TNightSide::SetChartShown(bool Shown)
{
    if (Shown == !FChart.isHidden())
        return;
    const int panelsWidth = FPanels.width();
    if (Shown) {
        FPanels.setFixedWidth(panelsWidth);
        FChart.show();
        FWindow.layout()->activate();
        if (FWindow.isVisible())
            FWindow.resize(FWindow.width() + FChartWidth, FWindow.height());
    } else {
        FChartWidth = FChart.width();
        FChart.hide();
        FPanels.setMinimumWidth(0);
        FPanels.setMaximumWidth(QWIDGETSIZE_MAX);
        FWindow.layout()->activate();
        if (FWindow.isVisible())
            FWindow.resize(std::max(FWindow.width() - FChartWidth, panelsWidth), FWindow.height());
    }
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

void TNightSide::LoadNight(const QDateTime& Moment, const TNightSources& Sources)
{
    FChart.ShowNight(Moment);

    // The readings file from its end back to the night's start, and two
    // hours more for lines that a clock put back wrote out of order: one
    // night, however many years the file holds.
    std::vector<TNightPoint> saved;
    const TDateTime stopBefore = dateTimeOf(FChart.Start()) - 2.0 / 24;
    try {
        ReadReadingsFileBackwards(Sources.ReadingsFile,
                                  [&saved, stopBefore](const TStoredReading& reading) {
                                      if (reading.Timestamp < stopBefore)
                                          return false;
                                      saved.push_back({msSinceEpochOf(reading.Timestamp),
                                                       reading.Brightness, reading.Temperature});
                                      return true;
                                  });
    } catch (const Exception&) {
        // No readings file yet, or none that can be read: nothing to show.
    }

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
    // A reading saved to both files is shown once: the readings file keeps
    // the time to the second, the skyglow file to the millisecond.
    const std::size_t fromSkyglow = points.size();
    for (const TNightPoint& point : saved) {
        const auto near = std::lower_bound(points.begin(), points.begin() + fromSkyglow,
                                           TNightPoint{point.MsSinceEpoch - 999, 0, 0}, earlier);
        if (near == points.begin() + fromSkyglow || near->MsSinceEpoch > point.MsSinceEpoch + 999)
            points.push_back(point);
    }
    std::stable_sort(points.begin(), points.end(), earlier);
    FChart.SetPoints(points);
}
