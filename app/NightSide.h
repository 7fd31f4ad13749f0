#pragma once

// The window's night side: the night chart beside the panels, tonight's
// readings loaded into it from the readings file and the night's skyglow
// files, and each reading appended to the night's skyglow file with the
// meter's calibration in its header. The window keeps the controls and the
// site; this keeps what the night needs of them.

#include "app/NightChart.h"
#include "astro/Site.h"
#include "reading/Reading.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <string>

class QBoxLayout;
class QWidget;

// Where tonight's readings are read back from.
struct TNightSources {
    std::string ReadingsFile;
    // The skyglow files' folder; empty when readings do not go to them.
    std::string SkyglowFolder;
    // The site whose skyglow files they are; unused without a folder.
    TSite Site;
    // The model entry of the window, which names a skyglow file written
    // without an instrument ID.
    int Model = 0;
};

// The Sun and the Moon at the site at a moment, in three short lines: the
// Sun's altitude, the twilight, the Moon's altitude and lit share.
QString SkyNote(const TGeoPosition& Position, TUtcTime Moment);

class TNightSide {
public:
    // Window holds Panels and Chart side by side.
    TNightSide(QWidget& Window, QWidget& Panels, TNightChart& Chart);

    // Shows or hides the chart: beside the panels, the window growing by the
    // chart's width and giving it back, the panels keeping theirs; or, where
    // the screen has no room for both, in a window of its own. Neither
    // window grows beyond the screen.
    void SetChartShown(bool Shown);

    // A new meter object of the model entry: its calibration is asked anew.
    void MeterPrepared(int Model);
    // Whether the next reading is to ask the meter for its calibration: once
    // a meter object, and only while readings go to skyglow files, since old
    // firmware stays silent for a whole time-out.
    bool CalibrationWanted(bool SavingSkyglow) const;
    // The reading that asked for it.
    void CalibrationTaken(const TReading& Reading);

    // Appends a complete reading to the night's skyglow file in Folder; the
    // problem for the user when it could not, empty when it was saved.
    QString SaveSkyglowReading(const TReading& Reading, const std::string& Folder,
                               const TSite& Site, const std::string& SiteError) const;

    // Shows the night that holds the moment, filled from the sources. The
    // readings file's local times are those of the computer; in an hour its
    // clock repeats, the file's order tells which of the two a line is. Where
    // the night's skyglow files cover a span, their UTC times stand and the
    // readings file's lines there are not drawn again. Returns the number of
    // the readings file's lines that could not be read.
    std::size_t LoadNight(const QDateTime& Moment, const TNightSources& Sources);

private:
    QWidget& FWindow;
    QWidget& FPanels;
    TNightChart& FChart;
    // The row of the window's layout that holds the panels and the chart.
    QBoxLayout* FRow;
    // The chart's width when it was last shown.
    int FChartWidth = 560;
    // The meter object's model for the skyglow files ("SQM-LE"), and its
    // calibration reply.
    std::string FDeviceType = "SQM-LE";
    bool FCalibrationAsked = false;
    std::string FCalibration;
};
