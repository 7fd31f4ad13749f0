/*
 * Shows the nights of a readings file or of skyglow files as a sortable table, a heatmap and a
 * histogram. Setters and controls record what is wanted, then call StartWork, which compares it
 * with what is shown and hands FWork to a background job when they differ. The job loads and
 * analyses the nights if needed and draws one meter's pictures; WorkDone then fills the widgets
 * and calls StartWork again for requests made meanwhile. While the job runs FWork belongs to it,
 * so the accessors return empty results until it ends.
 */
#include "app/NightsDlg.h"

#include "app/NightVision.h"
#include "app/PictureFile.h"
#include "app/QtText.h"
#include "app/ThreadJob.h"
#include "astro/TimeZone.h"
#include "nights/NightSources.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// The keys of the window's own two sources. A file the user opened has its path as its key, so
// these words must not be taken for paths.
const QString ReadingsKey = QStringLiteral("readings");
const QString SkyglowKey = QStringLiteral("skyglow");

// A cell that sorts by its number, not by its text; a missing value sorts
// before every number.
class TNumberItem : public QTableWidgetItem {
public:
    TNumberItem(const QString& Text, double Value)
        : QTableWidgetItem(Text)
        , FValue(Value)
    {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& Other) const override
    {
        // Against an item of another class there is no number to compare, so the table's ordinary
        // comparison decides.
        const auto* other = dynamic_cast<const TNumberItem*>(&Other);
        return other != nullptr ? FValue < other->FValue : QTableWidgetItem::operator<(Other);
    }

private:
    double FValue;
};

// The cell shows the scaled, rounded value but sorts by the exact one. A fraction of 0.456 with no
// decimals and a scale of 100 is shown as 46 and sorted as 0.456, so nights that look equal still
// fall in their true order.
QTableWidgetItem* numberItem(const std::optional<double>& value, int decimals, double scale = 1)
{
    if (!value)
        return new TNumberItem(QStringLiteral("\u2013"), -std::numeric_limits<double>::infinity());
    return new TNumberItem(fromText(formatFixed(*value * scale, decimals)), *value);
}

QImage imageOf(const TPicture& picture)
{
    // A picture that was not drawn gives a null image, which ends as a cleared label in
    // FitPictures.
    if (picture.Width <= 0 || picture.Height <= 0)
        return {};
    // The picture's pixels are the image's format as they are; the copy
    // frees the image from the picture's storage.
    return QImage(reinterpret_cast<const uchar*>(picture.Pixels.data()), picture.Width,
                  picture.Height, picture.Width * 4, QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// The local time of the night's zone, to the minute.
QString clockText(const std::optional<TUtcTime>& moment, const TTimeZone& zone)
{
    using namespace std::chrono;
    if (!moment)
        return QStringLiteral("\u2013");
    const TLocalTime local = zone.ToLocal(*moment);
    // Taking away the start of the local day leaves the time of day, and the minutes are rounded
    // down: 23:59:40 gives 23:59 and not 24:00.
    const hh_mm_ss time(floor<minutes>(local - floor<days>(local)));
    return QStringLiteral("%1:%2")
        .arg(time.hours().count(), 2, 10, QLatin1Char('0'))
        .arg(time.minutes().count(), 2, 10, QLatin1Char('0'));
}

} // namespace

TNightsDialog::TNightsDialog(QWidget* Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("NightsDialog"));
    setWindowTitle(QStringLiteral("Nights"));

    CmbNightsSource = new QComboBox(this);
    CmbNightsSource->setObjectName(QStringLiteral("CmbNightsSource"));
    CmbNightsSource->setToolTip(QStringLiteral("Where the nights' readings are read from"));
    BtnOpenSkyglow = new QPushButton(QStringLiteral("&Open skyglow file\u2026"), this);
    BtnOpenSkyglow->setObjectName(QStringLiteral("BtnOpenSkyglow"));
    BtnOpenSkyglow->setToolTip(
        QStringLiteral("Read the nights of a skyglow data file, of this program or another"));
    // A push button in a dialog is otherwise an auto-default one, which Enter could press while
    // the user is in another control.
    BtnOpenSkyglow->setAutoDefault(false);
    CmbNightsMeter = new QComboBox(this);
    CmbNightsMeter->setObjectName(QStringLiteral("CmbNightsMeter"));
    CmbNightsMeter->setToolTip(QStringLiteral("The meter whose nights are shown"));
    CmbNightsMeter->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // The ten columns are addressed by number here and in ShowResults, so a column moved or added
    // must change in the header labels, the tool tips and the cells together.
    TblNights = new QTableWidget(0, 10, this);
    TblNights->setObjectName(QStringLiteral("TblNights"));
    TblNights->setHorizontalHeaderLabels(
        {QStringLiteral("Night"), QStringLiteral("Readings"), QStringLiteral("Astronomical"),
         QStringLiteral("Dark from"), QStringLiteral("Dark until"), QStringLiteral("Darkest"),
         QStringLiteral("Median"), QStringLiteral("Clear moonless"), QStringLiteral("Clear %"),
         QStringLiteral("Moon %")});
    TblNights->horizontalHeaderItem(3)->setToolTip(
        QStringLiteral("When the Sun goes below -18\u00B0, in the site's local time"));
    TblNights->horizontalHeaderItem(4)->setToolTip(
        QStringLiteral("When the Sun comes back above -18\u00B0, in the site's local time"));
    TblNights->horizontalHeaderItem(5)->setToolTip(QStringLiteral(
        "The median of the darkest 2 % of the astronomical night (mag/arcsec\u00B2)"));
    TblNights->horizontalHeaderItem(6)->setToolTip(
        QStringLiteral("The median of the astronomical night (mag/arcsec\u00B2)"));
    TblNights->horizontalHeaderItem(7)->setToolTip(
        QStringLiteral("The median of the astronomical night's clear readings with the Moon down"));
    TblNights->horizontalHeaderItem(8)->setToolTip(
        QStringLiteral("The share of the astronomical night judged clear"));
    TblNights->horizontalHeaderItem(9)->setToolTip(
        QStringLiteral("The Moon's lit share at local midnight"));
    TblNights->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TblNights->setSelectionBehavior(QAbstractItemView::SelectRows);
    TblNights->setSelectionMode(QAbstractItemView::SingleSelection);
    // Nights in their order until the user sorts by another column.
    TblNights->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    // With sorting on, the table may reorder its rows, so a row number is no index into the
    // summaries. BtnShowNightClick therefore goes by the text of the first cell.
    TblNights->setSortingEnabled(true);
    TblNights->verticalHeader()->hide();
    TblNights->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    const auto pictureLabel = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumSize(200, 120);
        // The label's size must not follow its pixmap: FitPictures scales the picture to the
        // label, and a size hint taken from the picture would keep the dialog from shrinking
        // again.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return label;
    };
    ImgHeatmap = pictureLabel("ImgHeatmap");
    ImgHistogram = pictureLabel("ImgHistogram");
    NightsTabs = new QTabWidget(this);
    NightsTabs->setObjectName(QStringLiteral("NightsTabs"));
    NightsTabs->addTab(TblNights, QStringLiteral("&List"));
    NightsTabs->addTab(ImgHeatmap, QStringLiteral("&Heatmap"));
    NightsTabs->addTab(ImgHistogram, QStringLiteral("H&istogram"));

    BtnShowNight = new QPushButton(QStringLiteral("Show in &chart"), this);
    BtnShowNight->setObjectName(QStringLiteral("BtnShowNight"));
    BtnShowNight->setToolTip(QStringLiteral("Show the chosen night in the night chart"));
    BtnShowNight->setAutoDefault(false);
    BtnSaveNightsPicture = new QPushButton(QStringLiteral("Save pict&ure\u2026"), this);
    BtnSaveNightsPicture->setObjectName(QStringLiteral("BtnSaveNightsPicture"));
    BtnSaveNightsPicture->setToolTip(QStringLiteral("Save the page shown as a PNG picture"));
    BtnSaveNightsPicture->setAutoDefault(false);
    LblNightsStatus = new QLabel(this);
    LblNightsStatus->setObjectName(QStringLiteral("LblNightsStatus"));
    // A long error message is cut off rather than widening the dialog.
    LblNightsStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* sourceCaption = new QLabel(QStringLiteral("&Source:"), this);
    sourceCaption->setBuddy(CmbNightsSource);
    auto* meterCaption = new QLabel(QStringLiteral("&Meter:"), this);
    meterCaption->setBuddy(CmbNightsMeter);
    top->addWidget(sourceCaption);
    top->addWidget(CmbNightsSource, 1);
    top->addWidget(BtnOpenSkyglow);
    top->addSpacing(12);
    top->addWidget(meterCaption);
    top->addWidget(CmbNightsMeter);
    layout->addLayout(top);
    layout->addWidget(NightsTabs, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(LblNightsStatus, 1);
    bottom->addWidget(BtnShowNight);
    bottom->addWidget(BtnSaveNightsPicture);
    layout->addLayout(bottom);
    resize(1000, 600);

    FJob = new TThreadJob(this);
    connect(FJob, &TThreadJob::finished, this, &TNightsDialog::WorkDone);
    // The activated signal comes from the user's choice, not from setCurrentIndex. Code that
    // changes a list itself, such as OpenSkyglow, must therefore call SourceChanged or StartWork
    // on its own.
    connect(CmbNightsSource, &QComboBox::activated, this, &TNightsDialog::SourceChanged);
    connect(CmbNightsMeter, &QComboBox::activated, this, &TNightsDialog::MeterChanged);
    connect(BtnOpenSkyglow, &QPushButton::clicked, this, &TNightsDialog::BtnOpenSkyglowClick);
    connect(BtnShowNight, &QPushButton::clicked, this, &TNightsDialog::BtnShowNightClick);
    connect(BtnSaveNightsPicture, &QPushButton::clicked, this,
            &TNightsDialog::BtnSaveNightsPictureClick);
    connect(TblNights, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { BtnShowNightClick(); });
}

TNightsDialog::~TNightsDialog()
{
    // Disconnected first, so that the end of the job cannot call WorkDone on a dialog being
    // destroyed.
    disconnect(FJob, nullptr, this, nullptr);
    // The job writes through a pointer to FWork, a member of this dialog, so it has to end before
    // the members go.
    FJob->join();
}

void TNightsDialog::SetFiles(const TNightsSourceFiles& Files)
{
    // The key of an own source does not contain its path. A new folder under the same key would
    // look unchanged to StartWork, so the paths are compared here and FReload is set.
    const bool changed =
        Files.ReadingsFile != FFiles.ReadingsFile || Files.SkyglowFolder != FFiles.SkyglowFolder;
    FFiles = Files;
    // The choice is remembered by key, since its index can shift when a source appears or goes.
    const QString chosen = CmbNightsSource->currentIndex() >= 0
                               ? FSourceKeys.value(CmbNightsSource->currentIndex())
                               : QString();
    // The window's own sources first, then the files the user opened.
    QStringList keys;
    QStringList captions;
    if (!FFiles.SkyglowFolder.empty()) {
        keys << SkyglowKey;
        captions << QStringLiteral("Skyglow files in ") + fromPath(FFiles.SkyglowFolder);
    }
    if (!FFiles.ReadingsFile.empty()) {
        keys << ReadingsKey;
        captions << QStringLiteral("Readings file ") + fromPath(FFiles.ReadingsFile);
    }
    for (const QString& key : FSourceKeys) {
        if (key != ReadingsKey && key != SkyglowKey) {
            keys << key;
            captions << QStringLiteral("Skyglow file ") + key;
        }
    }
    // FSourceKeys and the list's entries run in parallel: the key at an index belongs to the
    // caption at that index. Both are replaced together.
    FSourceKeys = keys;
    CmbNightsSource->clear();
    CmbNightsSource->addItems(captions);
    const int index = static_cast<int>(keys.indexOf(chosen));
    // If the chosen source is gone the first one takes its place; with no sources at all nothing
    // is selected.
    CmbNightsSource->setCurrentIndex(index >= 0 ? index : (keys.isEmpty() ? -1 : 0));
    if (changed)
        FReload = true;
    SourceChanged();
}

void TNightsDialog::SetSite(const TSite& Site)
{
    const auto before = FSite.Position();
    const auto after = Site.Position();
    // A position given or removed counts as a change, and so does any difference in its values or
    // in the zone. When both positions are missing, the test of before keeps them from being
    // dereferenced.
    const bool changed = before.has_value() != after.has_value() ||
                         (before && (before->Latitude != after->Latitude ||
                                     before->Longitude != after->Longitude)) ||
                         FSite.TimeZone != Site.TimeZone;
    // Stored even when nothing is reloaded: a new instrument ID alone, for example, leaves the
    // shown nights as they are.
    FSite = Site;
    if (changed) {
        FReload = true;
        StartWork();
    }
}

void TNightsDialog::SetNightVision(bool On)
{
    // The nights are not read again: StartWork sees the mode differ from the one shown and has the
    // current meter's pictures redrawn.
    FNightVision = On;
    StartWork();
}

void TNightsDialog::OpenSkyglow(const QString& Path)
{
    // A file opened a second time is selected again instead of being listed twice.
    if (!FSourceKeys.contains(Path)) {
        FSourceKeys << Path;
        CmbNightsSource->addItem(QStringLiteral("Skyglow file ") + Path);
    }
    CmbNightsSource->setCurrentIndex(static_cast<int>(FSourceKeys.indexOf(Path)));
    SourceChanged();
}

void TNightsDialog::SourceChanged()
{
    const QString key = FSourceKeys.value(CmbNightsSource->currentIndex());
    // FReload stays set if a job is running now, and the StartWork call at the end of WorkDone
    // acts on it.
    if (key != FShownSource)
        FReload = true;
    StartWork();
}

void TNightsDialog::MeterChanged()
{
    // A load keeps the nights of all its meters, so another meter needs new pictures but no
    // reading.
    StartWork();
}

bool TNightsDialog::Busy() const
{
    return FJob->isRunning();
}

// Starts a job if what is wanted differs from what is shown, and otherwise does nothing, so
// callers may call it after any change. Everything the job needs is copied into FWork first; later
// changes to FFiles or FSite do not reach a running job.
void TNightsDialog::StartWork()
{
    // One job at a time, as FWork is its workspace. The request is not lost, because WorkDone
    // calls this again.
    if (FJob->isRunning())
        return;
    const QString key = FSourceKeys.value(CmbNightsSource->currentIndex());
    // An empty meter list has the index -1, taken as 0 to match the meter that a load records.
    // Otherwise a source without readings would look changed at each call.
    const int meter = std::max(0, CmbNightsMeter->currentIndex());
    if (!FReload && key == FShownSource && meter == FShownMeter &&
        FNightVision == FShownNightVision)
        return;
    // FReload is left as it is here, so a source that is added later is still read.
    if (key.isEmpty()) {
        LblNightsStatus->setText(
            QStringLiteral("No readings file or skyglow folder is set: open a skyglow file."));
        emit nightsShown();
        return;
    }
    FWork.SourceKey = key;
    FWork.Files = FFiles;
    FWork.Site = FSite;
    FWork.Load = FReload;
    // The meter list still belongs to the previous load, so its index means nothing for the new
    // one; a load begins with the first meter.
    FWork.Meter = FReload ? 0 : meter;
    FWork.NightVision = FNightVision;
    FWork.Error.clear();
    FWork.Drawn = false;
    // Cleared before the job starts, so that a change made while it runs can set it again.
    FReload = false;
    LblNightsStatus->setText(FWork.Load ? QStringLiteral("Reading the nights\u2026")
                                        : QStringLiteral("Drawing\u2026"));
    // The job gets FWork alone and not the dialog, as widgets may be used only in the GUI thread.
    TWork* const work = &FWork;
    FJob->start([work] {
        if (work->Load) {
            work->Meters.clear();
            std::vector<TNightSeries> series;
            const std::optional<TGeoPosition> site = work->Site.Position();
            if (work->SourceKey == ReadingsKey) {
                if (!site)
                    throw Exception("The nights of the readings file need the site's latitude "
                                    "and longitude: set them with Site\u2026.");
                // The readings file holds the computer's local time.
                series = NightSeriesFromReadingsFile(work->Files.ReadingsFile, *site,
                                                     TTimeZone::FromName(work->Site.TimeZone));
            } else {
                // Each file's header tells where and in which zone it was
                // taken, a file of another station's as well.
                const std::string path = work->SourceKey == SkyglowKey ? work->Files.SkyglowFolder
                                                                       : toPath(work->SourceKey);
                // One path is passed, either the folder or the single file the user opened.
                series = NightSeriesFromSkyglow({path});
            }
            for (TNightSeries& one : series) {
                TMeterNights nights;
                nights.Meter = one.Meter;
                nights.Position = one.Position;
                nights.ZoneName = one.Zone.Name();
                nights.Readings = AnalyseReadings(one.Samples, one.Position);
                nights.Summaries =
                    SummariseNights(nights.Readings, one.Position, one.Zone, one.Meter);
                // Moved last, since the analysis above still reads the samples. ShowNight needs
                // them later for the chart's points.
                nights.Samples = std::move(one.Samples);
                work->Meters.push_back(std::move(nights));
            }
        }
        // False when the source held no readings; nothing is drawn then and Drawn stays false.
        if (work->Meter < static_cast<int>(work->Meters.size())) {
            TMeterNights& nights = work->Meters[static_cast<std::size_t>(work->Meter)];
            TPictureOptions options;
            options.Palette = work->NightVision ? TPalette::NightVision : TPalette::Day;
            options.Title = nights.Meter;
            // Pictures are drawn for the chosen meter alone; another meter's are drawn when it is
            // chosen.
            nights.Heatmap =
                DrawHeatmap(nights.Readings, TTimeZone::FromName(nights.ZoneName), options);
            nights.Histogram = DrawHistogram(nights.Readings, options);
            work->Drawn = true;
        }
    });
}

void TNightsDialog::WorkDone()
{
    // An exception thrown in the job arrives here and becomes the text of the status line.
    if (const std::exception_ptr failure = FJob->takeError()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            FWork.Error = error.what();
        }
        // A load that failed halfway may have added some meters, and these are dropped. A failure
        // while only drawing keeps the nights already loaded.
        if (FWork.Load)
            FWork.Meters.clear();
    }
    // Recorded after a failure too. Otherwise the StartWork call below would find a difference and
    // repeat the failing job without end.
    FShownSource = FWork.SourceKey;
    FShownMeter = FWork.Meter;
    FShownNightVision = FWork.NightVision;
    if (FWork.Load) {
        CmbNightsMeter->clear();
        for (const TMeterNights& nights : FWork.Meters)
            CmbNightsMeter->addItem(fromText(nights.Meter));
        CmbNightsMeter->setCurrentIndex(FWork.Meters.empty() ? -1 : 0);
    }
    // Has to come before StartWork: once another job runs, the accessors return empty results and
    // the table would be filled with nothing.
    ShowResults();
    // The user may have asked for more meanwhile.
    StartWork();
    // If another job has started, the signal waits for the end of that one.
    if (!FJob->isRunning())
        emit nightsShown();
}

void TNightsDialog::ShowResults()
{
    const std::vector<TNightSummary>& summaries = Summaries();
    const TTimeZone zone =
        summaries.empty()
            ? TTimeZone::System()
            : TTimeZone::FromName(FWork.Meters[static_cast<std::size_t>(FShownMeter)].ZoneName);
    // With sorting on, setting a cell of the sorted column could move the row at once, and the
    // rest of the night's cells would land in another row.
    TblNights->setSortingEnabled(false);
    TblNights->setRowCount(static_cast<int>(summaries.size()));
    int row = 0;
    for (const TNightSummary& summary : summaries) {
        auto* night = new QTableWidgetItem(fromText(summary.Night));
        TblNights->setItem(row, 0, night);
        TblNights->setItem(row, 1, numberItem(static_cast<double>(summary.Readings), 0));
        TblNights->setItem(row, 2,
                           numberItem(static_cast<double>(summary.AstronomicalReadings), 0));
        TblNights->setItem(row, 3,
                           new QTableWidgetItem(clockText(summary.AstronomicalStart, zone)));
        TblNights->setItem(row, 4, new QTableWidgetItem(clockText(summary.AstronomicalEnd, zone)));
        TblNights->setItem(row, 5, numberItem(summary.Darkest, 2));
        TblNights->setItem(row, 6, numberItem(summary.MedianAstronomical, 2));
        TblNights->setItem(row, 7, numberItem(summary.MedianClearMoonless, 2));
        TblNights->setItem(row, 8, numberItem(summary.ClearFraction, 0, 100));
        TblNights->setItem(row, 9, numberItem(summary.MoonIllumination, 0));
        ++row;
    }
    // Sorts the new rows by the column the user last chose.
    TblNights->setSortingEnabled(true);
    // The error is tested first, because a failed load also leaves no meters and would otherwise
    // be reported as having no readings.
    if (!FWork.Error.empty())
        LblNightsStatus->setText(fromText(FWork.Error));
    else if (FWork.Meters.empty())
        LblNightsStatus->setText(QStringLiteral("No readings."));
    else
        LblNightsStatus->setText(summaries.size() == 1
                                     ? QStringLiteral("One night.")
                                     : QStringLiteral("%1 nights.").arg(summaries.size()));
    ShowPictures();
}

void TNightsDialog::ShowPictures()
{
    // Kept at full size, so that each fit scales from the original and repeated resizing does not
    // blur the picture.
    FHeatmapPixmap = QPixmap::fromImage(imageOf(Heatmap()));
    FHistogramPixmap = QPixmap::fromImage(imageOf(Histogram()));
    FitPictures();
}

void TNightsDialog::FitPictures()
{
    const auto show = [](QLabel* label, const QPixmap& picture) {
        if (picture.isNull())
            label->clear();
        else
            label->setPixmap(
                picture.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    show(ImgHeatmap, FHeatmapPixmap);
    show(ImgHistogram, FHistogramPixmap);
}

void TNightsDialog::resizeEvent(QResizeEvent* Event)
{
    QDialog::resizeEvent(Event);
    FitPictures();
}

// Empty while the job runs, since it may be changing FWork, and when there is no such meter. The
// reference points into FWork, so it must not be kept across the next load.
const std::vector<TNightSummary>& TNightsDialog::Summaries() const
{
    if (FJob->isRunning() || FShownMeter < 0 ||
        FShownMeter >= static_cast<int>(FWork.Meters.size()))
        return FNoSummaries;
    return FWork.Meters[static_cast<std::size_t>(FShownMeter)].Summaries;
}

// The same conditions as in Summaries() apply, with an empty picture in place of the empty list.
const TPicture& TNightsDialog::Heatmap() const
{
    if (FJob->isRunning() || FShownMeter < 0 ||
        FShownMeter >= static_cast<int>(FWork.Meters.size()))
        return FNoPicture;
    return FWork.Meters[static_cast<std::size_t>(FShownMeter)].Heatmap;
}

const TPicture& TNightsDialog::Histogram() const
{
    if (FJob->isRunning() || FShownMeter < 0 ||
        FShownMeter >= static_cast<int>(FWork.Meters.size()))
        return FNoPicture;
    return FWork.Meters[static_cast<std::size_t>(FShownMeter)].Histogram;
}

// Collects the shown meter's samples whose night, reckoned in that meter's own zone, has exactly
// this name, and passes them on with nightChosen. Returns false during a job, without a meter, or
// when no sample matches.
bool TNightsDialog::ShowNight(const std::string& Night)
{
    if (FJob->isRunning() || FShownMeter < 0 ||
        FShownMeter >= static_cast<int>(FWork.Meters.size()))
        return false;
    const TMeterNights& nights = FWork.Meters[static_cast<std::size_t>(FShownMeter)];
    const TTimeZone zone = TTimeZone::FromName(nights.ZoneName);
    std::vector<TNightPoint> points;
    for (const TNightSample& sample : nights.Samples) {
        if (NightOf(sample.TimeUtc, zone) != Night)
            continue;
        // A missing temperature goes on as NaN, because the point holds a plain number.
        points.push_back({sample.TimeUtc.time_since_epoch().count(), sample.Brightness,
                          sample.Temperature.value_or(std::nan(""))});
    }
    if (points.empty())
        return false;
    // The middle point's time tells the receiver which night is meant: of five points it is the
    // third, at index 2.
    emit nightChosen(QDateTime::fromMSecsSinceEpoch(points[points.size() / 2].MsSinceEpoch),
                     points);
    return true;
}

void TNightsDialog::BtnShowNightClick()
{
    // The current row is -1 when no night is selected.
    const int row = TblNights->currentRow();
    if (row < 0 || TblNights->item(row, 0) == nullptr)
        return;
    ShowNight(toText(TblNights->item(row, 0)->text()));
}

bool TNightsDialog::SavePicture(const QString& FileName)
{
    // Stays null on the list page, where the table is grabbed as it looks on the screen. The other
    // pages save the picture at its drawn size, not the copy scaled to the label.
    const TPicture* picture = nullptr;
    if (NightsTabs->currentWidget() == ImgHeatmap)
        picture = &Heatmap();
    else if (NightsTabs->currentWidget() == ImgHistogram)
        picture = &Histogram();
    if (picture == nullptr)
        return TblNights->grab().save(FileName, "PNG");
    try {
        WritePng(*picture, toPath(FileName));
        return true;
    } catch (const EPicture&) {
        return false;
    }
}

void TNightsDialog::BtnSaveNightsPictureClick()
{
    const QString page = NightsTabs->currentWidget() == ImgHeatmap     ? QStringLiteral("heatmap")
                         : NightsTabs->currentWidget() == ImgHistogram ? QStringLiteral("histogram")
                                                                       : QStringLiteral("nights");
    // The page's name becomes the suggested file name, for example heatmap.png, and SavePicture's
    // result goes back to the helper.
    SavePictureAs(this, QStringLiteral("NightsPictureDialog"), page + QStringLiteral(".png"),
                  [this](const QString& File) { return SavePicture(File); });
}

void TNightsDialog::BtnOpenSkyglowClick()
{
    QFileDialog dialog(this, QStringLiteral("Open skyglow file"));
    dialog.setObjectName(QStringLiteral("OpenSkyglowDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Skyglow data files (*.dat)"), QStringLiteral("All files (*)")});
    // Starts in the skyglow folder if one is set, or else in the user's documents.
    dialog.setDirectory(FFiles.SkyglowFolder.empty()
                            ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                            : fromPath(FFiles.SkyglowFolder));
    PrepareFileDialog(dialog);
    // A cancelled dialog leaves the source list and the choice as they were.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenSkyglow(dialog.selectedFiles().first());
}
