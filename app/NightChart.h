#pragma once

#include "astro/Site.h"
#include "astro/SunMoon.h"
#include "astro/TimeZone.h"
#include "reading/Reading.h"

#include <QDateTime>
#include <QWidget>

#include <optional>
#include <vector>

class QAreaSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;
class TThreadJob;

// One point of the night: a complete reading's moment and values.
struct TNightPoint {
    qint64 MsSinceEpoch = 0; // UTC
    double Brightness = 0;   // magnitudes per square arc second
    double Temperature = 0;  // degrees Celsius; NaN where the source has none
};

// The chart of one night, from local noon to the next local noon at the site
// (in its time zone, the computer's when it has none): the sky's
// brightness in magnitudes, which grow as the sky darkens, on an axis that
// runs against the light (a darker sky higher, as observers plot it), and
// the meter's temperature on a second axis. It grows with each reading,
// and turns to the next night when a reading comes after its end. When the
// site's position is known, the day, the three twilights and the hours when
// the Moon is up are shaded behind the curves; they are worked out on a
// thread of their own, since a night's periods take a tenth of a second.
// With the site known, the readings judged cloudy (nights/ClearSky.h) are
// marked apart from the clear ones, worked out on a thread of their own as
// well. Dragging across the chart zooms into a span of the night; a right
// click zooms out again.
class TNightChart : public QWidget {
    Q_OBJECT

public:
    explicit TNightChart(QWidget* Parent = nullptr);
    // Waits for the bands still being worked out.
    ~TNightChart() override;

    QChartView* ChartView;
    QChart* Chart;
    QLineSeries* BrightnessSeries;
    QLineSeries* TemperatureSeries;
    // The brightness points judged cloudy, marked over the line.
    QScatterSeries* CloudySeries;
    // Labelled at the round hours of the night's zone, every four hours,
    // also across a change of its clock.
    QCategoryAxis* TimeAxis;
    QValueAxis* BrightnessAxis;
    QValueAxis* TemperatureAxis;
    // The bands behind the curves, on a hidden axis from 0 to 1: one series
    // a twilight class (night has none) and one for the Moon.
    QAreaSeries* DayBand;
    QAreaSeries* CivilBand;
    QAreaSeries* NauticalBand;
    QAreaSeries* AstronomicalBand;
    QAreaSeries* MoonBand;
    QValueAxis* BandAxis;
    QPushButton* BtnSavePicture;

    // The start of the night that holds the moment: the local noon before it
    // (or at it), in the computer's zone or in Zone.
    static QDateTime NightStart(const QDateTime& Moment);
    static QDateTime NightStart(const QDateTime& Moment, const TTimeZone& Zone);
    // The night that holds the moment, to the local noon after it, in the
    // chart's zone. Empties the chart.
    void ShowNight(const QDateTime& Moment);
    QDateTime Start() const { return FStart; }
    QDateTime End() const { return FEnd; }

    // Adds a complete reading of this night; one of a later night begins
    // that night; an earlier one or an incomplete one is left out.
    void AddReading(const TReading& Reading);
    // The points of the night shown, in time order, in place of those shown.
    // Points outside the night are left out.
    void SetPoints(const std::vector<TNightPoint>& Points);
    int PointCount() const;

    // The site's position, or none: the bands follow it.
    void SetSite(const std::optional<TGeoPosition>& Position);
    // The site's time zone by its name; the computer's for an empty name or
    // one the system does not know. A new zone shows the night, in that
    // zone, that holds the middle of the night shown, empty; true then.
    bool SetTimeZone(const std::string& Name);
    // While the bands of the night and site shown are being worked out.
    bool BandsPending() const;
    // While the clouds of the points shown are being worked out.
    bool CloudsPending() const;
    // Back to the whole night after a zoom.
    void ZoomReset();
    // The periods the bands show, as they were worked out.
    const std::vector<TTwilightPeriod>& TwilightBands() const { return FTwilight; }
    const std::vector<TTimeSpan>& MoonBands() const { return FMoonUp; }

    // Writes the chart as a PNG picture; false when it cannot be written.
    bool SavePicture(const QString& FileName);
    // Red on black, or the usual colours.
    void SetNightVision(bool On);

public slots:
    // "Save picture…": asks for a file name, then writes the picture.
    void BtnSavePictureClick();

signals:
    // The bands of the night and site shown are drawn.
    void bandsShown();
    // The points judged cloudy are marked.
    void cloudsShown();

private:
    void AddPoint(const TNightPoint& Point);
    // Starts working out the bands of the night and site shown, unless a job
    // already runs: it then starts again for them when it ends.
    void UpdateBands();
    void BandsDone();
    // Starts judging the points shown, unless a job already runs: it then
    // starts again when it ends.
    void UpdateClouds();
    void CloudsDone();
    // The labels of the time axis for the span it shows: every four hours
    // over the night, closer when zoomed in.
    void TimeRangeChanged(qreal Min, qreal Max);
    void DrawBands();
    void FitAxes();
    void LabelHours();
    void ApplyColours();

    std::optional<TGeoPosition> FPosition;
    TThreadJob* FBandsJob;
    // What the running job works on, and what it found: written by the job,
    // read only after it has ended.
    struct TBandsWork {
        std::optional<TGeoPosition> Position;
        qint64 Start = 0;
        qint64 End = 0;
        std::vector<TTwilightPeriod> Twilight;
        std::vector<TTimeSpan> MoonUp;
    } FWork;
    // What the bands drawn show.
    std::optional<TGeoPosition> FBandsPosition;
    qint64 FBandsStart = 0;
    qint64 FBandsEnd = 0;
    std::vector<TTwilightPeriod> FTwilight;
    std::vector<TTimeSpan> FMoonUp;

    TThreadJob* FCloudsJob;
    // The points and site the running job judges, and the moments it found
    // cloudy (as x values); written by the job, read after it has ended.
    struct TCloudsWork {
        std::optional<TGeoPosition> Position;
        std::vector<QPointF> Points;
        std::vector<QPointF> Cloudy;
    } FCloudWork;
    // Points changed since the clouds marked were worked out.
    bool FCloudsStale = false;
    // Labelling the time axis sets its range, which must not label it again.
    bool FLabelling = false;

    std::string FZoneName;
    TTimeZone FZone = TTimeZone::System();
    QDateTime FStart;
    QDateTime FEnd;
    // The night's date in its zone: the evening's.
    QDate FNightDate;
    bool FNightVision = false;
    double FMinBrightness = 0;
    double FMaxBrightness = 0;
    double FMinTemperature = 0;
    double FMaxTemperature = 0;
};
