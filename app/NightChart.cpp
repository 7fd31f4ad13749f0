/*
 * Draws one night's brightness and temperature curves over shaded bands of daylight, twilight and
 * moonlight, and marks the cloudy readings. ShowNight sets the span from FStart to FEnd and
 * empties the curves; AddReading and SetPoints fill them, refit the value axes and have the clouds
 * judged again. Two background jobs work on copies of their input, FWork and FCloudWork, which the
 * other methods touch only while the job concerned is not running. BandsDone and CloudsDone take
 * the results over, and start the job again when the night, the site or the points have changed
 * meanwhile.
 */
#include "app/NightChart.h"

#include "app/NightVision.h"
#include "app/PictureFile.h"
#include "app/ThreadJob.h"
#include "nights/NightAnalysis.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// What an axis shows before any point is in, and the room left around the
// points.
constexpr double DefaultBrightnessLow = 16;
constexpr double DefaultBrightnessHigh = 22;
constexpr double DefaultTemperatureLow = -10;
constexpr double DefaultTemperatureHigh = 20;

QColor brightnessColour(bool night)
{
    return night ? QColor(255, 40, 0) : QColor(0x1f, 0x4e, 0x9c);
}
QColor temperatureColour(bool night)
{
    return night ? QColor(150, 0, 0) : QColor(0xc0, 0x50, 0x20);
}

// The sky's light from the Sun, strongest by day and fading through the
// twilights to none at night; then the Moon, hatched over them.
QBrush bandBrush(TTwilight twilight, bool night)
{
    switch (twilight) {
    // Translucent, so that the grid shows through.
    case TTwilight::Day:
        return night ? QColor(62, 16, 0, 200) : QColor(255, 232, 160, 150);
    case TTwilight::Civil:
        // In the usual colours the three twilights share one blue-grey and differ in their alpha:
        // 150, 100 and 50. The night colours keep the alpha at 200 and darken the red from 44 over
        // 30 to 18 instead.
        return night ? QColor(44, 0, 0, 200) : QColor(170, 180, 205, 150);
    case TTwilight::Nautical:
        return night ? QColor(30, 0, 0, 200) : QColor(170, 180, 205, 100);
    case TTwilight::Astronomical:
        return night ? QColor(18, 0, 0, 200) : QColor(170, 180, 205, 50);
    case TTwilight::Night:
        // Night gets no brush and has no band of its own, so the plain background shows there.
        break;
    }
    return Qt::NoBrush;
}

// Readings judged cloudy: hollow marks in a muted colour over the line.
QColor cloudyColour(bool night)
{
    return night ? QColor(120, 60, 40) : QColor(110, 110, 110);
}

QBrush moonBrush(bool night)
{
    return QBrush(night ? QColor(110, 50, 0) : QColor(222, 170, 0), Qt::BDiagPattern);
}

// Two missing positions count as equal, and a missing one differs from a known one. Without the
// first case BandsPending would stay true for a chart that has no site.
bool samePosition(const std::optional<TGeoPosition>& a, const std::optional<TGeoPosition>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->Latitude == b->Latitude && a->Longitude == b->Longitude &&
           a->Elevation == b->Elevation;
}

// TUtcTime counts whole milliseconds since 1970, as the chart's x values do, so utcOf and msOf
// turn one into the other without loss.
TUtcTime utcOf(qint64 ms)
{
    return TUtcTime(std::chrono::milliseconds(ms));
}

qint64 msOf(TUtcTime moment)
{
    return moment.time_since_epoch().count();
}

// The minutes between two labels of the time axis: every four hours over
// the whole night, closer as a zoom narrows the span.
int labelEveryMinutes(qint64 spanMs)
{
    // The limits are strict: a span of exactly 12 hours gets hourly labels, and one of exactly an
    // hour gets a label every five minutes.
    const qint64 hour = 3600 * 1000;
    if (spanMs > 12 * hour)
        return 240;
    if (spanMs > 3 * hour)
        return 60;
    if (spanMs > hour)
        return 15;
    return 5;
}

// The moment a local time of the zone stands for; the later one of a repeated
// hour. Noon, which the nights need, is never in a change of the clock.
TUtcTime utcOfLocal(const TTimeZone& zone, TLocalTime local)
{
    using namespace std::chrono;
    // The offset depends on the very UTC moment being sought, so the local time is first read as
    // if it were UTC, and the offset found there gives a guess that the loop refines. In a zone
    // two hours ahead, noon looks up the offset at 12:00 UTC and gives 10:00 UTC; the loop finds
    // the same offset there and stays.
    TUtcTime guess(local.time_since_epoch() -
                   seconds(zone.OffsetSeconds(TUtcTime(local.time_since_epoch()))));
    for (int i = 0; i < 2; ++i)
        guess = TUtcTime(local.time_since_epoch() - seconds(zone.OffsetSeconds(guess)));
    return guess;
}

QDate dateOf(TLocalTime local)
{
    // floor goes down to the start of the day for moments before 1970 as well, where a plain cast
    // would round up.
    const auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(local));
    return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                 static_cast<int>(static_cast<unsigned>(day.day())));
}

} // namespace

TNightChart::TNightChart(QWidget* Parent)
    : QWidget(Parent)
{
    setObjectName(QStringLiteral("ChartPanel"));

    Chart = new QChart;
    Chart->setObjectName(QStringLiteral("NightChart"));
    Chart->legend()->setAlignment(Qt::AlignBottom);
    Chart->setMargins(QMargins(4, 4, 4, 4));

    // The bands first, so that the curves are drawn over them.
    const auto band = [this](const QString& name) {
        // The two edge lines become children of their area below, so they are deleted with it.
        // They stay empty until DrawBands gives them points.
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        auto* area = new QAreaSeries(upper, lower);
        upper->setParent(area);
        lower->setParent(area);
        area->setName(name);
        area->setPen(Qt::NoPen);
        Chart->addSeries(area);
        return area;
    };
    DayBand = band(QStringLiteral("Day"));
    CivilBand = band(QStringLiteral("Twilight"));
    NauticalBand = band(QStringLiteral("Nautical twilight"));
    AstronomicalBand = band(QStringLiteral("Astronomical twilight"));
    MoonBand = band(QStringLiteral("Moon up"));

    BrightnessSeries = new QLineSeries;
    BrightnessSeries->setName(QStringLiteral("Brightness (mag/arcsec\u00B2)"));
    TemperatureSeries = new QLineSeries;
    TemperatureSeries->setName(QStringLiteral("Temperature (\u00B0C)"));
    CloudySeries = new QScatterSeries;
    CloudySeries->setName(QStringLiteral("Cloudy"));
    CloudySeries->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    CloudySeries->setMarkerSize(7);
    // The cloudy marks are added after the two curves, so that they are drawn over them.
    Chart->addSeries(BrightnessSeries);
    Chart->addSeries(TemperatureSeries);
    Chart->addSeries(CloudySeries);

    TimeAxis = new QCategoryAxis;
    // A label stands at the end value of its category rather than in its middle, which lets
    // TimeRangeChanged put one exactly at a round hour.
    TimeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    BrightnessAxis = new QValueAxis;
    // Magnitudes grow as the sky darkens: growing upward, the darker sky is
    // drawn higher, as observers plot it.
    BrightnessAxis->setTitleText(QStringLiteral("mag/arcsec\u00B2"));
    BrightnessAxis->setLabelFormat(QStringLiteral("%.1f"));
    TemperatureAxis = new QValueAxis;
    TemperatureAxis->setTitleText(QStringLiteral("\u00B0C"));
    TemperatureAxis->setLabelFormat(QStringLiteral("%.0f"));
    TemperatureAxis->setGridLineVisible(false);
    Chart->addAxis(TimeAxis, Qt::AlignBottom);
    Chart->addAxis(BrightnessAxis, Qt::AlignLeft);
    Chart->addAxis(TemperatureAxis, Qt::AlignRight);
    // The bands have an axis of their own with a fixed range, so that they fill the height of the
    // plot whatever range FitAxes gives the brightness.
    BandAxis = new QValueAxis;
    BandAxis->setRange(0, 1);
    BandAxis->setVisible(false);
    Chart->addAxis(BandAxis, Qt::AlignRight);
    for (QAreaSeries* area : {DayBand, CivilBand, NauticalBand, AstronomicalBand, MoonBand}) {
        area->attachAxis(TimeAxis);
        area->attachAxis(BandAxis);
    }
    BrightnessSeries->attachAxis(TimeAxis);
    BrightnessSeries->attachAxis(BrightnessAxis);
    TemperatureSeries->attachAxis(TimeAxis);
    TemperatureSeries->attachAxis(TemperatureAxis);
    // The marks share both axes with the brightness line, so that each falls on the point it
    // judges.
    CloudySeries->attachAxis(TimeAxis);
    CloudySeries->attachAxis(BrightnessAxis);
    // Zooming in or out changes this range, and the labels are then laid out anew for the span
    // shown.
    connect(TimeAxis, &QValueAxis::rangeChanged, this, &TNightChart::TimeRangeChanged);

    ChartView = new QChartView(Chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing);
    // Nothing in it takes keys: Tab passes on to the button.
    ChartView->setFocusPolicy(Qt::NoFocus);
    ChartView->viewport()->setFocusPolicy(Qt::NoFocus);
    ChartView->setRubberBand(QChartView::HorizontalRubberBand);
    ChartView->setToolTip(
        QStringLiteral("Drag across the chart to zoom into a span; right-click to zoom out"));

    BtnSavePicture = new QPushButton(QStringLiteral("Save pict&ure\u2026"), this);
    BtnSavePicture->setObjectName(QStringLiteral("BtnSavePicture"));
    BtnSavePicture->setToolTip(QStringLiteral("Save the chart as a PNG picture"));
    BtnSavePicture->setAutoDefault(false);
    connect(BtnSavePicture, &QPushButton::clicked, this, &TNightChart::BtnSavePictureClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 8, 8);
    layout->addWidget(ChartView, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BtnSavePicture);
    layout->addLayout(row);

    // Both jobs must exist before ShowNight is called below, since it asks each of them whether it
    // is running.
    FBandsJob = new TThreadJob(this);
    connect(FBandsJob, &TThreadJob::finished, this, &TNightChart::BandsDone);
    FCloudsJob = new TThreadJob(this);
    connect(FCloudsJob, &TThreadJob::finished, this, &TNightChart::CloudsDone);

    ApplyColours();
    ShowNight(QDateTime::currentDateTime());
}

TNightChart::~TNightChart()
{
    // The job writes into this object: it ends before anything of it goes.
    disconnect(FBandsJob, nullptr, this, nullptr);
    disconnect(FCloudsJob, nullptr, this, nullptr);
    // The signals are cut before the joins: otherwise BandsDone or CloudsDone could still be
    // called and start another job on members that are about to go.
    FBandsJob->join();
    FCloudsJob->join();
}

QDateTime TNightChart::NightStart(const QDateTime& Moment)
{
    return NightStart(Moment, TTimeZone::System());
}

QDateTime TNightChart::NightStart(const QDateTime& Moment, const TTimeZone& Zone)
{
    using namespace std::chrono;
    // Taking twelve hours off makes the date change at noon: 03:00 on 5 May becomes 15:00 on 4
    // May, so its night starts at noon on the 4th. Noon itself becomes 00:00 of the same day and
    // begins a new night.
    const TLocalTime local = Zone.ToLocal(utcOf(Moment.toMSecsSinceEpoch()));
    // The hours before noon belong to the evening before.
    const TLocalTime noon = floor<days>(local - hours(12)) + hours(12);
    return QDateTime::fromMSecsSinceEpoch(msOf(utcOfLocal(Zone, noon)));
}

void TNightChart::ShowNight(const QDateTime& Moment)
{
    using namespace std::chrono;
    FStart = NightStart(Moment, FZone);
    // A day and a half on is the small hours of the night after: its start
    // is this night's end, 23 to 25 hours on.
    FEnd = NightStart(FStart.addSecs(36 * 3600), FZone);
    FNightDate = dateOf(FZone.ToLocal(utcOf(FStart.toMSecsSinceEpoch())));
    BrightnessSeries->clear();
    TemperatureSeries->clear();
    CloudySeries->clear();
    // The zoom is undone before LabelHours sets the new range. Done afterwards, it would bring
    // back the range from before the zoom, which is that of the night just left.
    Chart->zoomReset();
    LabelHours();
    QString title = QStringLiteral("Night of %1").arg(FNightDate.toString(Qt::ISODate));
    if (!FZoneName.empty())
        title += QStringLiteral(" (%1)").arg(QString::fromStdString(FZoneName));
    Chart->setTitle(title);
    FitAxes();
    UpdateBands();
    // The flag is raised before the call: while a job is running UpdateClouds returns at once, and
    // CloudsDone then sees the flag, drops the old result and starts again. The bands need no
    // flag, since BandsPending compares the night and the site themselves.
    FCloudsStale = true;
    UpdateClouds();
}

bool TNightChart::SetTimeZone(const std::string& Name)
{
    std::string name = Name;
    TTimeZone zone = TTimeZone::System();
    try {
        zone = TTimeZone::FromName(Name);
    } catch (const ESite&) {
        // A zone the system does not know: the site's checks say so where it
        // is set; the chart shows the computer's time meanwhile.
        name.clear();
    }
    // An unknown name has been emptied by now and counts as the computer's zone. If that zone is
    // shown already, nothing changes and the points stay.
    if (name == FZoneName)
        return false;
    FZoneName = name;
    FZone = zone;
    // The middle lies farthest from both ends, so a moderate shift of the zone keeps the same
    // evening. The middle of a night in UTC is midnight; in a zone ten hours ahead that is 10:00,
    // still before noon, and the night keeps its date.
    ShowNight(FStart.addMSecs(FStart.msecsTo(FEnd) / 2));
    return true;
}

void TNightChart::LabelHours()
{
    const qint64 start = FStart.toMSecsSinceEpoch();
    const qint64 end = FEnd.toMSecsSinceEpoch();
    // The handler is muted while the range is set and then called directly, because the axis sends
    // no signal when its range stays the same, and the labels may need renewing even so, as after
    // a change of zone.
    FLabelling = true;
    TimeAxis->setRange(static_cast<qreal>(start), static_cast<qreal>(end));
    FLabelling = false;
    TimeRangeChanged(static_cast<qreal>(start), static_cast<qreal>(end));
}

void TNightChart::TimeRangeChanged(qreal Min, qreal Max)
{
    using namespace std::chrono;
    if (FLabelling)
        return;
    FLabelling = true;
    // The old categories go first: the axis refuses a label it already holds, and an end value
    // that does not lie beyond the last one.
    for (const QString& label : TimeAxis->categoriesLabels())
        TimeAxis->remove(label);
    // Rounding inwards keeps the labels within the visible span, whose ends fall between whole
    // milliseconds after a zoom.
    const auto from = static_cast<qint64>(std::ceil(Min));
    const auto to = static_cast<qint64>(std::floor(Max));
    // A label stands at the end of its category: the first one, at the
    // span's start, ends a category just before it.
    TimeAxis->setStartValue(static_cast<qreal>(from - 1));
    const int every = labelEveryMinutes(to - from);
    // The loop below starts at the first whole five minutes not before the span: a zoom beginning
    // at 20:02 UTC starts at 20:05, and one beginning at 20:05 exactly starts there.
    const qint64 step = 5 * 60 * 1000;
    QStringList labels;
    // Every zone's offset is a whole number of quarter hours, so the round
    // local times fall on whole five minutes of UTC.
    for (qint64 ms = (from + step - 1) / step * step; ms <= to; ms += step) {
        const TLocalTime local = FZone.ToLocal(utcOf(ms));
        const auto time = hh_mm_ss(local - floor<days>(local));
        const auto minutes = time.hours().count() * 60 + time.minutes().count();
        // The test is on the local clock, not on the distance from the start, so a night with a
        // change of the clock keeps its round hours. With a label every 240 minutes, 16:00 is
        // minute 960 and passes, while 17:00 is minute 1020 and is skipped.
        if (time.seconds().count() != 0 || minutes % every != 0)
            continue;
        QString label = QStringLiteral("%1:%2")
                            .arg(time.hours().count(), 2, 10, QLatin1Char('0'))
                            .arg(time.minutes().count(), 2, 10, QLatin1Char('0'));
        // The axis knows a category by its label: a label seen before (the
        // noon that ends the night, an hour the clock repeats) gets blanks
        // after it, which show as nothing.
        while (labels.contains(label))
            label += QLatin1Char(' ');
        labels << label;
        TimeAxis->append(label, static_cast<qreal>(ms));
    }
    FLabelling = false;
}

void TNightChart::ZoomReset()
{
    Chart->zoomReset();
    LabelHours();
}

void TNightChart::SetSite(const std::optional<TGeoPosition>& Position)
{
    FPosition = Position;
    UpdateBands();
    FCloudsStale = true;
    UpdateClouds();
}

bool TNightChart::BandsPending() const
{
    // When the night or the site has changed, a job that has ended still counts as pending until
    // BandsDone has stored which position and span its periods belong to.
    return FBandsJob->isRunning() || !samePosition(FBandsPosition, FPosition) ||
           FBandsStart != FStart.toMSecsSinceEpoch() || FBandsEnd != FEnd.toMSecsSinceEpoch();
}

void TNightChart::UpdateBands()
{
    if (FBandsJob->isRunning())
        return;
    // The job gets copies of the site and the span, so a later change of FPosition, FStart or FEnd
    // does not reach it. FWork may be refilled here just because the check above found no job
    // running; the thread writes to it without a lock.
    FWork = {FPosition, FStart.toMSecsSinceEpoch(), FEnd.toMSecsSinceEpoch(), {}, {}};
    // Without a site there is nothing to work out: BandsDone is called directly with empty lists,
    // which clears the bands and still sends bandsShown.
    if (!FPosition) {
        BandsDone();
        return;
    }
    TBandsWork* const work = &FWork;
    FBandsJob->start([work] {
        const TUtcTime from = utcOf(work->Start);
        const TUtcTime to = utcOf(work->End);
        work->Twilight = TwilightPeriods(*work->Position, from, to);
        work->MoonUp = MoonUpPeriods(*work->Position, from, to);
    });
}

void TNightChart::BandsDone()
{
    if (FBandsJob->takeError()) {
        // Sun and Moon that cannot be worked out leave the night unshaded.
        FWork.Twilight.clear();
        FWork.MoonUp.clear();
    }
    // The site and span are stored after a failed job too. Otherwise BandsPending would stay true
    // and the same failing work would be started over and over.
    FBandsPosition = FWork.Position;
    FBandsStart = FWork.Start;
    FBandsEnd = FWork.End;
    FTwilight = std::move(FWork.Twilight);
    FMoonUp = std::move(FWork.MoonUp);
    if (BandsPending()) {
        // The night or the site changed meanwhile.
        UpdateBands();
        return;
    }
    DrawBands();
    emit bandsShown();
}

bool TNightChart::CloudsPending() const
{
    return FCloudsJob->isRunning() || FCloudsStale;
}

void TNightChart::UpdateClouds()
{
    if (FCloudsJob->isRunning())
        return;
    // The flag is lowered as the points are copied; a change from here on raises it again, and
    // CloudsDone then starts another run.
    FCloudsStale = false;
    FCloudWork.Position = FPosition;
    FCloudWork.Points.clear();
    FCloudWork.Cloudy.clear();
    // With no site or no points, CloudsDone is called directly with an empty list, which removes
    // the old marks and still sends cloudsShown.
    if (!FPosition || BrightnessSeries->count() == 0) {
        CloudsDone();
        return;
    }
    const QList<QPointF> points = BrightnessSeries->points();
    FCloudWork.Points.assign(points.begin(), points.end());
    TCloudsWork* const work = &FCloudWork;
    FCloudsJob->start([work] {
        // The x values are whole milliseconds held in doubles, which are exact up to 2^53, so the
        // cast back to an integer gives the moment that was put in.
        std::vector<TNightSample> samples;
        samples.reserve(work->Points.size());
        for (const QPointF& point : work->Points)
            samples.push_back({utcOf(static_cast<qint64>(point.x())), point.y()});
        for (const TAnalysedReading& reading : AnalyseReadings(samples, *work->Position)) {
            if (reading.Clear == false)
                work->Cloudy.emplace_back(static_cast<qreal>(msOf(reading.TimeUtc)),
                                          reading.Brightness);
        }
    });
}

void TNightChart::CloudsDone()
{
    if (FCloudsJob->takeError())
        FCloudWork.Cloudy.clear();
    if (FCloudsStale) {
        // Points came or went meanwhile.
        UpdateClouds();
        return;
    }
    CloudySeries->replace(QList<QPointF>(FCloudWork.Cloudy.begin(), FCloudWork.Cloudy.end()));
    for (QLegendMarker* marker : Chart->legend()->markers(CloudySeries))
        marker->setVisible(!FCloudWork.Cloudy.empty());
    emit cloudsShown();
}

void TNightChart::DrawBands()
{
    // One area draws several separate blocks: its upper edge rises from 0 to 1 at the start of a
    // span, falls back at its end and runs along 0 to the next. Day from noon to 20:00 and from
    // 05:00 to noon gives eight upper points. The lower edge is a single line at 0 from the first
    // start to the last end, so the spans must come in time order.
    const auto fill = [this](QAreaSeries* area, const std::vector<TTimeSpan>& spans,
                             bool inLegend) {
        QList<QPointF> upper;
        QList<QPointF> lower;
        for (const TTimeSpan& span : spans) {
            const auto begin = static_cast<qreal>(msOf(span.Begin));
            const auto end = static_cast<qreal>(msOf(span.End));
            upper << QPointF(begin, 0) << QPointF(begin, 1) << QPointF(end, 1) << QPointF(end, 0);
        }
        if (!spans.empty())
            lower << QPointF(static_cast<qreal>(msOf(spans.front().Begin)), 0)
                  << QPointF(static_cast<qreal>(msOf(spans.back().End)), 0);
        area->upperSeries()->replace(upper);
        area->lowerSeries()->replace(lower);
        for (QLegendMarker* marker : Chart->legend()->markers(area))
            marker->setVisible(inLegend && !spans.empty());
    };
    // Picking the periods by class keeps their order in FTwilight, on which the lower edge in fill
    // relies.
    const auto spansOf = [this](std::initializer_list<TTwilight> classes) {
        std::vector<TTimeSpan> spans;
        for (const TTwilightPeriod& period : FTwilight) {
            if (std::find(classes.begin(), classes.end(), period.Twilight) != classes.end())
                spans.push_back({period.Begin, period.End});
        }
        return spans;
    };
    fill(DayBand, spansOf({TTwilight::Day}), true);
    // One legend entry stands for the three twilights.
    const bool twilight =
        !spansOf({TTwilight::Civil, TTwilight::Nautical, TTwilight::Astronomical}).empty();
    fill(CivilBand, spansOf({TTwilight::Civil}), false);
    fill(NauticalBand, spansOf({TTwilight::Nautical}), false);
    fill(AstronomicalBand, spansOf({TTwilight::Astronomical}), false);
    // This comes after the three fills, because fill has just hidden this marker. CivilBand
    // carries the name "Twilight", so its entry is shown even when the night has only one of the
    // other two classes.
    for (QLegendMarker* marker : Chart->legend()->markers(CivilBand))
        marker->setVisible(twilight);
    fill(MoonBand, FMoonUp, true);
    // The legend lays its markers out again only when it is shown anew.
    if (Chart->legend()->isVisible()) {
        Chart->legend()->hide();
        Chart->legend()->show();
    }
}

void TNightChart::AddReading(const TReading& Reading)
{
    if (Reading.Stage != TReadingStage::Complete)
        return;
    const qint64 ms = Reading.TimeUtc.time_since_epoch().count();
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms);
    // The end is exclusive: a reading at exactly noon belongs to the next night. ShowNight moves
    // FStart and FEnd and empties the curves, so the reading then passes the check below and
    // becomes the first point.
    if (moment >= FEnd)
        ShowNight(moment);
    if (moment < FStart)
        return;
    AddPoint({ms, Reading.Brightness, Reading.Temperature});
    FitAxes();
    FCloudsStale = true;
    UpdateClouds();
}

// The points are taken in the order given, without sorting. They must come in time order, since
// the search in AddPoint relies on it when later readings are added.
void TNightChart::SetPoints(const std::vector<TNightPoint>& Points)
{
    const qint64 start = FStart.toMSecsSinceEpoch();
    const qint64 end = FEnd.toMSecsSinceEpoch();
    QList<QPointF> brightness;
    QList<QPointF> temperature;
    for (const TNightPoint& point : Points) {
        if (point.MsSinceEpoch < start || point.MsSinceEpoch >= end)
            continue;
        const auto x = static_cast<qreal>(point.MsSinceEpoch);
        brightness.append({x, point.Brightness});
        // A source without the meter's temperature gives none.
        if (!std::isnan(point.Temperature))
            temperature.append({x, point.Temperature});
    }
    // One replace draws once; appending point by point would redraw each time.
    BrightnessSeries->replace(brightness);
    TemperatureSeries->replace(temperature);
    FitAxes();
    FCloudsStale = true;
    UpdateClouds();
}

int TNightChart::PointCount() const
{
    return static_cast<int>(BrightnessSeries->count());
}

void TNightChart::AddPoint(const TNightPoint& Point)
{
    // In time order, so that a line never runs back: a reading may come
    // before points already shown (a file's readings of later hours).
    const auto x = static_cast<qreal>(Point.MsSinceEpoch);
    int low = 0;
    int high = static_cast<int>(BrightnessSeries->count());
    // A binary search finds the first brightness point later than the new one, so a point with an
    // equal time goes after those already there. With points at 21:00, 21:05 and 21:10, a new one
    // at 21:05 moves low to 2, then high to 2, and is inserted before 21:10.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (BrightnessSeries->at(middle).x() <= x)
            low = middle + 1;
        else
            high = middle;
    }
    BrightnessSeries->insert(low, QPointF(x, Point.Brightness));
    TemperatureSeries->insert(low, QPointF(x, Point.Temperature));
}

void TNightChart::FitAxes()
{
    const auto fit = [](const QLineSeries* series, QValueAxis* axis, double low, double high,
                        double least) {
        // An empty series keeps the default bounds passed in as low and high.
        if (series->count() > 0) {
            const QList<QPointF> points = series->points();
            const auto [lowest, highest] = std::minmax_element(
                points.begin(), points.end(),
                [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
            // A tenth is added to the spread, and least keeps a flat curve from shrinking the axis
            // to nothing. Readings from 20.0 to 21.0 have their middle at 20.5 and a half of 0.55,
            // which gives 19.95 to 21.05.
            const double middle = (lowest->y() + highest->y()) / 2;
            const double half = std::max((highest->y() - lowest->y()) / 2 * 1.1, least / 2);
            low = middle - half;
            high = middle + half;
        }
        // Round bounds and ticks, at most eight steps between them: labels
        // that say what the lines mean.
        double step = 50;
        // The finest step that fits wins. For 19.95 to 21.05 a step of 0.2 runs from 99 to 106
        // steps, seven in all, so the axis goes from 19.8 to 21.2 with eight ticks. The 50 set
        // above remains when even 20 is too fine.
        for (const double candidate : {0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0}) {
            if (std::ceil(high / candidate) - std::floor(low / candidate) <= 8) {
                step = candidate;
                break;
            }
        }
        const double first = std::floor(low / step);
        const double last = std::ceil(high / step);
        axis->setRange(first * step, last * step);
        axis->setTickCount(static_cast<int>(last - first) + 1);
    };
    fit(BrightnessSeries, BrightnessAxis, DefaultBrightnessLow, DefaultBrightnessHigh, 1);
    // A span of at least 10 degrees rules out steps below 2, so the temperature labels, printed
    // without decimals, stay exact.
    fit(TemperatureSeries, TemperatureAxis, DefaultTemperatureLow, DefaultTemperatureHigh, 10);
}

bool TNightChart::SavePicture(const QString& FileName)
{
    // The picture is the view as it stands, with its present size, zoom and colours, night colours
    // included.
    return ChartView->grab().save(FileName, "PNG");
}

void TNightChart::BtnSavePictureClick()
{
    SavePictureAs(this, QStringLiteral("PictureDialog"),
                  QStringLiteral("night-%1.png").arg(FNightDate.toString(Qt::ISODate)),
                  [this](const QString& File) { return SavePicture(File); });
}

void TNightChart::SetNightVision(bool On)
{
    FNightVision = On;
    ApplyColours();
}

void TNightChart::ApplyColours()
{
    const bool night = FNightVision;
    // The theme comes first, because it overwrites the colours, pens and brushes of the chart, its
    // axes and its series. Whatever is set below must therefore be set again after each change of
    // theme.
    Chart->setTheme(night ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    const QColor text = night ? QColor(200, 0, 0) : QColor(Qt::black);
    const QColor grid = night ? QColor(70, 0, 0) : QColor(0xd0, 0xd0, 0xd0);
    const QColor back = night ? QColor(Qt::black) : QColor(Qt::white);
    Chart->setBackgroundBrush(back);
    Chart->setPlotAreaBackgroundVisible(false);
    Chart->setTitleBrush(text);
    Chart->legend()->setLabelColor(text);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(TimeAxis), static_cast<QAbstractAxis*>(BrightnessAxis),
          static_cast<QAbstractAxis*>(TemperatureAxis)}) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(grid);
        axis->setGridLineColor(grid);
        axis->setMinorGridLineColor(grid);
    }
    QPen brightness(brightnessColour(night), 2);
    BrightnessSeries->setPen(brightness);
    BrightnessSeries->setPointsVisible(true);
    BrightnessSeries->setMarkerSize(4);
    QPen temperature(temperatureColour(night), 1.5);
    TemperatureSeries->setPen(temperature);
    TemperatureSeries->setPointsVisible(true);
    TemperatureSeries->setMarkerSize(3);
    CloudySeries->setPen(QPen(cloudyColour(night), 1.5));
    // setColor() also fills the marks, so the brush is taken away after it; in the other order the
    // marks would not be hollow.
    CloudySeries->setColor(cloudyColour(night));
    CloudySeries->setBrush(Qt::NoBrush);
    DayBand->setBrush(bandBrush(TTwilight::Day, night));
    CivilBand->setBrush(bandBrush(TTwilight::Civil, night));
    NauticalBand->setBrush(bandBrush(TTwilight::Nautical, night));
    AstronomicalBand->setBrush(bandBrush(TTwilight::Astronomical, night));
    MoonBand->setBrush(moonBrush(night));
    // The theme can bring outlines back. Without a pen, neighbouring bands meet with no line
    // between them.
    for (QAreaSeries* area : {DayBand, CivilBand, NauticalBand, AstronomicalBand, MoonBand})
        area->setPen(Qt::NoPen);
    ChartView->setBackgroundBrush(back);
    // setTheme() resets the fonts as well.
    QFont font = Chart->titleFont();
    font.setPixelSize(13);
    Chart->setTitleFont(font);
}
