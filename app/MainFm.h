#pragma once

#include "app/Messages.h"
#include "astro/Site.h"
#include "meters/Dm_SQMBase.h"
#include "reading/Reading.h"

#include <QDateTime>
#include <QList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class TNightChart;
class TNightSide;
class TNightsDialog;
class TUpDown;
class TWorkerReading;

// The program's one window. Every control carries its name as its objectName,
// and every handler is a slot of that name. The window holds its controls,
// its handlers and the coordination between its parts; its layout
// (app/MainFmLayout), the reading on a worker thread (app/WorkerReading), the
// night side (app/NightSide) and night vision (app/NightVision) are units of
// their own.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* Owner = nullptr);
    ~TMainForm() override;

    // ControlPanel
    QWidget* ControlPanel;
    QComboBox* CmbModel;
    QLineEdit* EdtIP;
    QLineEdit* EdtPort;
    QComboBox* CmbComPort;
    QPushButton* BtnRead;
    QPushButton* BtnReset;
    QPushButton* BtnTimer;
    QLineEdit* EdtTimer;
    TUpDown* SpnTimer;
    QLineEdit* EdtTimeout;
    TUpDown* SpnTimeout;
    QLabel* LblModel;
    QLabel* LblIP;
    QLabel* LblPort;
    QLabel* LblComPort;
    QLabel* LblTimer;
    QLabel* LblTimeout;
    QPushButton* BtnFind;

    // StoragePanel
    QWidget* StoragePanel;
    QCheckBox* ChkSaveReading;
    QLineEdit* EdtFileName;
    QPushButton* BtnBrowse;
    // Beside the readings file: each reading to the night's skyglow file too.
    QCheckBox* ChkSkyglow;
    QLineEdit* EdtSkyglowFolder;
    QPushButton* BtnSkyglowBrowse;

    // ReadingPanel
    QWidget* ReadingPanel;
    QLineEdit* EdtMag;
    QLineEdit* EdtNELM;
    QLineEdit* EdtTimestamp;
    QLineEdit* EdtModel;
    QLineEdit* EdtSerial;
    QLineEdit* EdtProtocol;
    QLineEdit* EdtFeature;
    QLineEdit* EdtTemp;
    QLabel* Label3;
    QLabel* Label13;
    QLabel* Label7;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label4;
    QLabel* Label10;
    QLabel* Image1;
    QLabel* LblHyperlink;
    QPushButton* BtnChart;
    QPushButton* BtnNightVision;
    QPushButton* BtnSite;
    // Read Every goes on after a failed timed reading, which the status bar
    // then tells, instead of ending with a message box.
    QCheckBox* ChkKeepReading;
    // "Nights…": the nights of the readings file or the skyglow files, each
    // summed up, with the heatmap and the histogram.
    QPushButton* BtnNights;
    // With the site set: the Sun's altitude and twilight and the Moon's
    // altitude and illumination at the last reading.
    QLabel* LblSky;

    // The column of the three panels, and beside it the night chart, shown by
    // BtnChart.
    QWidget* Panels;
    TNightChart* ChartPanel;

    QStatusBar* StatusBar;
    // The third panel of the status bar: what the window is doing ("Reading…",
    // "Next reading at 21:35:00"), empty when idle.
    QLabel* StatusActivity;
    // The fourth: what the user should know of and was not shown in a box
    // (a timed reading that failed, lines of the readings file that could
    // not be read).
    QLabel* StatusNote;
    QTimer* Timer;
    QFileDialog* SaveDialog;
    QFileDialog* SkyglowDialog;

    // Line speed handed to the USB and RS-232 meter; restored from the
    // settings when the window is first shown.
    int BaudRate = 0;
    // The meter of the last prepared reading, if any.
    std::unique_ptr<TDmSQMBase> Meter;

    // Where "Find…" looks for meters: the discovery query's address (the
    // user's, remembered) and port, and the system's sysfs.
    std::string DiscoveryAddress = "255.255.255.255";
    int DiscoveryPort = 30718;
    std::filesystem::path SysfsRoot = "/sys";

    // The observing site of the settings file, and why it could not be used
    // when the file holds a bad one (the defaults then stand in for it).
    TSite Site;
    std::string SiteError;

    void SetChartShown(bool Shown);
    bool ChartShown() const;
    void SetNightVision(bool On);
    bool NightVision() const { return FNightVision; }

    // The reading cycle.
    bool PrepareMeter();
    void AcquireReading();
    void SaveReading(const TReading& Reading);
    // Appends a complete reading to the night's skyglow file in the chosen
    // folder; a failure is told with a beep and a message.
    void SaveSkyglowReading(const TReading& Reading);
    // Shows the night that holds the moment in the chart, filled from the
    // readings file and, when readings are saved to them, the night's
    // skyglow files; lines of the readings file that cannot be read are
    // counted in the status bar.
    void LoadNight(const QDateTime& Moment);

    void FormCloseQuery(bool& CanClose);

public slots:
    void FormShow();
    void CmbModelChange();
    void ClearReading();
    void BtnResetClick();
    void LblHyperlinkClick();
    void BtnReadClick();
    void BtnTimerClick();
    void TimerTimer();
    void EdtTimerExit();
    void EdtTimeoutExit();
    void BtnBrowseClick();
    void BtnFindClick();
    void BtnChartClick();
    void BtnNightVisionClick();
    void BtnSiteClick();
    void BtnSkyglowBrowseClick();
    void BtnNightsClick();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ConnectHandlers();
    // Fills the result fields with what the reading got, as far as it got.
    void ShowReading(const TReading& Reading);
    // ClearReading, then AcquireReading; a meter error or a reply that does
    // not convert is shown in the message box. True when the reading was
    // taken.
    bool ReadAndShow();
    // What a reading locks: the controls of the meter and storage panels, and
    // the site.
    QList<QWidget*> InputControls() const;
    void SetPanelsEnabled(bool Enabled);
    // Ends the running reading through its meter: it ends with ECancelled and
    // shows nothing.
    void CancelReading();
    // The activity panel after a reading or a change of the timer.
    void ShowNextReading();
    void ExitCheck(QLineEdit* Field, TUpDown* UpDown);
    void ShowMessage(const QString& Text);
    void ShowApplicationError(const QString& Text);
    // Runs a handler's body; an error that leaves it is shown by the
    // application-level error display instead of reaching the toolkit.
    void Handle(const std::function<void()>& Body);

    bool FShown = false;
    bool FReading = false;
    // A tick came while a reading ran; one reading follows it.
    bool FMissedTick = false;
    TWorkerReading* FWorker;
    std::unique_ptr<TNightSide> FNight;
    // Made when first asked for, then kept: it keeps the nights it loaded.
    TNightsDialog* FNightsDialog = nullptr;
    bool FNightVision = false;
    // What the status bar says of the readings file's lines that the chart
    // could not read, while it says it.
    QString FUnreadableNote;
};
