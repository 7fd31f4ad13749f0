#pragma once

// "Nights…": every night of the readings file, of the skyglow files or of a
// skyglow file the user opens, each summed up as lumivar-cli nights sums it
// up (how dark, how clear, the Moon), in a list that sorts by any column;
// beside it the heatmap of all the nights and the histogram of the clear,
// moonless hours, drawn by the same code as lumivar-cli plot. Each can be
// saved as a picture. Choosing a night shows it in the window's night chart.
// Reading the files and working out years of nights take seconds: they run
// on a thread of their own, and the dialog says what it is doing meanwhile.

#include "app/NightChart.h"
#include "astro/Site.h"
#include "nights/NightAnalysis.h"
#include "nights/NightSummary.h"
#include "nights/Pictures.h"

#include <QDateTime>
#include <QDialog>
#include <QPixmap>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TThreadJob;

// The window's own files that the nights are read from.
struct TNightsSourceFiles {
    std::string ReadingsFile;
    std::string SkyglowFolder; // empty: none
};

class TNightsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TNightsDialog(QWidget* Parent = nullptr);
    // Waits for the work still running.
    ~TNightsDialog() override;

    QComboBox* CmbNightsSource;
    QPushButton* BtnOpenSkyglow;
    QComboBox* CmbNightsMeter;
    QTabWidget* NightsTabs;
    QTableWidget* TblNights;
    QLabel* ImgHeatmap;
    QLabel* ImgHistogram;
    QPushButton* BtnShowNight;
    QPushButton* BtnSaveNightsPicture;
    QLabel* LblNightsStatus;

    // The files and the site that the nights come from; a change reads them
    // again.
    void SetFiles(const TNightsSourceFiles& Files);
    void SetSite(const TSite& Site);
    // Red on black, pictures included.
    void SetNightVision(bool On);
    // Opens a skyglow file (or a folder of them) as a source of its own and
    // shows its nights.
    void OpenSkyglow(const QString& Path);

    // While files are read or pictures drawn.
    bool Busy() const;
    // The summaries of the meter shown, in night order.
    const std::vector<TNightSummary>& Summaries() const;
    // The pictures shown, as they were drawn.
    const TPicture& Heatmap() const;
    const TPicture& Histogram() const;
    // Shows the night (YYYY-MM-DD) in the window's chart; false when the
    // meter shown has no such night.
    bool ShowNight(const std::string& Night);
    // Writes the picture of the page shown (the list, the heatmap or the
    // histogram) as PNG; false when it cannot be written.
    bool SavePicture(const QString& FileName);

public slots:
    void BtnOpenSkyglowClick();
    void BtnShowNightClick();
    void BtnSaveNightsPictureClick();

signals:
    // A night to show in the chart: a moment inside it and its readings.
    void nightChosen(const QDateTime& Moment, const std::vector<TNightPoint>& Points);
    // The nights of the source chosen are shown, or why they are not.
    void nightsShown();

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void SourceChanged();
    void MeterChanged();
    // Starts the work that the state asks for, unless work runs: it then
    // starts when that ends.
    void StartWork();
    void WorkDone();
    void ShowResults();
    // The pictures drawn, taken into the labels' form once; fitted to the
    // labels' size at each resize.
    void ShowPictures();
    void FitPictures();

    TThreadJob* FJob;
    TNightsSourceFiles FFiles;
    TSite FSite;
    bool FNightVision = false;
    // The sources the list offers: "readings", "skyglow" or an opened path.
    QStringList FSourceKeys;

    struct TMeterNights {
        std::string Meter;
        TGeoPosition Position;
        std::string ZoneName;
        std::vector<TNightSample> Samples;
        std::vector<TAnalysedReading> Readings;
        std::vector<TNightSummary> Summaries;
        TPicture Heatmap;
        TPicture Histogram;
    };
    // What the job is asked to do and what it found: written by the job,
    // read only after it has ended.
    struct TWork {
        // In: what to read (empty: keep what was read), the site, the meter
        // to draw, the palette.
        QString SourceKey;
        TNightsSourceFiles Files;
        TSite Site;
        bool Load = false;
        int Meter = 0;
        bool NightVision = false;
        // Out.
        std::vector<TMeterNights> Meters;
        std::string Error;
        bool Drawn = false;
    } FWork;
    // The state the results shown stand for; work is due when it differs.
    QString FShownSource;
    int FShownMeter = -1;
    bool FShownNightVision = false;
    bool FReload = true;
    std::vector<TNightSummary> FNoSummaries;
    TPicture FNoPicture;
    QPixmap FHeatmapPixmap;
    QPixmap FHistogramPixmap;
};
