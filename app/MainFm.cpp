#include "app/MainFm.h"

#include "app/Autocursor.h"
#include "app/FindDlg.h"
#include "app/Logo.h"
#include "app/MainFmLayout.h"
#include "app/NightChart.h"
#include "app/NightSide.h"
#include "app/NightVision.h"
#include "app/NightsDlg.h"
#include "app/QtText.h"
#include "app/ScopeGuards.h"
#include "app/ScreenFit.h"
#include "app/SiteDlg.h"
#include "app/Sqmmodelnames.h"
#include "app/UpDown.h"
#include "app/WorkerReading.h"
#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "platform/Cancel.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "settings/ReadingsFile.h"
#include "settings/SettingsFile.h"
#include "settings/SiteSettings.h"
#include "settings/SkyglowSettings.h"
#include "settings/WindowSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The time of day of a date-time value, for texts that show the time alone.
TDateTime timeOfDay(TDateTime Value)
{
    return Value - std::floor(Value);
}

} // namespace

TMainForm::TMainForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    BuildMainFormLayout(*this);
    FWorker = new TWorkerReading(this);
    FNight = std::make_unique<TNightSide>(*this, *Panels, *ChartPanel);
    ConnectHandlers();

    // Numbers are always written and read with "."; the toolkit set the
    // C library's locale from the environment when it started.
    std::setlocale(LC_NUMERIC, "C");

    for (const std::string& name : GetModelNames())
        CmbModel->addItem(fromText(name));
    CmbModel->setCurrentIndex(-1);

    ClearReading();
}

TMainForm::~TMainForm()
{
    // The worker works on the meter, which goes with this object.
    FWorker->Stop(Meter.get());
    // Night vision colours the whole application; it ends with the window.
    if (FNightVision)
        SetApplicationNightVision(false);
}

void TMainForm::ConnectHandlers()
{
    connect(CmbModel, &QComboBox::activated, this, &TMainForm::CmbModelChange);
    connect(BtnRead, &QPushButton::clicked, this, &TMainForm::BtnReadClick);
    connect(BtnReset, &QPushButton::clicked, this, &TMainForm::BtnResetClick);
    connect(BtnTimer, &QPushButton::clicked, this, &TMainForm::BtnTimerClick);
    connect(BtnBrowse, &QPushButton::clicked, this, &TMainForm::BtnBrowseClick);
    connect(BtnFind, &QPushButton::clicked, this, &TMainForm::BtnFindClick);
    connect(BtnChart, &QPushButton::clicked, this, &TMainForm::BtnChartClick);
    connect(BtnNightVision, &QPushButton::clicked, this, &TMainForm::BtnNightVisionClick);
    connect(BtnSite, &QPushButton::clicked, this, &TMainForm::BtnSiteClick);
    connect(BtnSkyglowBrowse, &QPushButton::clicked, this, &TMainForm::BtnSkyglowBrowseClick);
    connect(BtnNights, &QPushButton::clicked, this, &TMainForm::BtnNightsClick);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
    EdtTimer->installEventFilter(this);
    EdtTimeout->installEventFilter(this);
    LblHyperlink->installEventFilter(this);
    ChartPanel->installEventFilter(this);
}

void TMainForm::Handle(const std::function<void()>& Body)
{
    try {
        Body();
    } catch (const ECancelled&) {
        // Reset or closing ended a reading on purpose: nothing to tell.
    } catch (const Exception& error) {
        ShowApplicationError(fromText(error.Message()));
    } catch (const std::exception& error) {
        ShowApplicationError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowApplicationError(QString());
    }
}

void TMainForm::ShowMessage(const QString& Text)
{
    ShowMessageBox(this, Text);
}

void TMainForm::ShowApplicationError(const QString& Text)
{
    ShowApplicationErrorBox(this, Text);
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (FShown)
        return;
    FShown = true;
    // The settings may show the chart, which widens the window: centred
    // after them, and never beyond the screen.
    FormShow();
    FitToScreen(*this, true);
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    bool canClose = false;
    FormCloseQuery(canClose);
    if (!canClose) {
        Event->ignore();
        return;
    }
    // The window goes, and a chart in a window of its own with it; no
    // reading runs on, and no tick starts one.
    if (ChartPanel->isWindow())
        ChartPanel->hide();
    Timer->stop();
    if (FReading)
        CancelReading();
    Event->accept();
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::FocusOut) {
        // Leaving the window or opening a menu is not leaving the field.
        const auto reason = static_cast<QFocusEvent*>(Event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (Watched == EdtTimer)
                EdtTimerExit();
            else if (Watched == EdtTimeout)
                EdtTimeoutExit();
        }
    } else if (Watched == ChartPanel && Event->type() == QEvent::Close) {
        // The chart in a window of its own, closed by the user.
        BtnChart->setChecked(false);
    } else if (Watched == LblHyperlink && Event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        LblHyperlinkClick();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TMainForm::CmbModelChange()
{
    const int model = CmbModel->currentIndex();
    const bool ethernet = model == 0;
    const bool serial = model == 1 || model == 2;
    for (QWidget* control : std::initializer_list<QWidget*>{EdtIP, LblIP, EdtPort, LblPort,
                                                            EdtTimeout, SpnTimeout, LblTimeout})
        control->setEnabled(ethernet);
    CmbComPort->setEnabled(serial);
    LblComPort->setEnabled(serial);
}

void TMainForm::ClearReading()
{
    const QString none = QStringLiteral("<none>");
    for (QLineEdit* field :
         {EdtModel, EdtSerial, EdtProtocol, EdtFeature, EdtMag, EdtNELM, EdtTemp, EdtTimestamp})
        field->setText(none);
    LblSky->clear();
}

QList<QWidget*> TMainForm::InputControls() const
{
    QList<QWidget*> controls;
    for (QWidget* panel : {ControlPanel, StoragePanel})
        controls += panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    controls << BtnSite;
    return controls;
}

void TMainForm::SetPanelsEnabled(bool Enabled)
{
    for (QWidget* control : InputControls())
        control->setEnabled(Enabled);
}

void TMainForm::BtnResetClick()
{
    Handle([this] {
        Timer->stop();
        SetPanelsEnabled(true);
        CmbModelChange();
        ClearReading();
        StatusNote->clear();
        // A running reading disconnects on its own thread once cancelled.
        if (FReading)
            CancelReading();
        else if (Meter)
            Meter->Disconnect();
        ShowNextReading();
    });
}

void TMainForm::CancelReading()
{
    FWorker->Cancel(Meter.get());
}

void TMainForm::ShowNextReading()
{
    if (!Timer->isActive()) {
        StatusActivity->clear();
        return;
    }
    const double next = currentDateTime() + Timer->remainingTime() / 86400000.0;
    StatusActivity->setText(QStringLiteral("Next reading at ") +
                            fromText(dateTimeToText(timeOfDay(next))));
}

void TMainForm::LblHyperlinkClick()
{
    Handle([this] {
        const QUrl address(LblHyperlink->text(), QUrl::StrictMode);
        if (!address.isValid() || address.isEmpty() || !QDesktopServices::openUrl(address))
            ShowMessage(QStringLiteral("Your browser could not be opened."));
    });
}

bool TMainForm::PrepareMeter()
{
    Meter.reset();

    const int model = CmbModel->currentIndex();
    if (model == 0) {
        const QString address = EdtIP->text();
        if (address.isEmpty() || address == QLatin1String("(null)")) {
            ShowMessage(QStringLiteral("A non-blank IP Address must be entered."));
            return false;
        }
        int port = 0;
        if (!tryStrToInt(toText(EdtPort->text()), port) || port < 1 || port > 65535) {
            ShowMessage(QStringLiteral("Port must be between 1 and 65535 inclusively."));
            return false;
        }
        int timeout = 0;
        if (!tryStrToInt(toText(EdtTimeout->text()), timeout) || timeout < 1 || timeout > 30) {
            ShowMessage(QStringLiteral("Timeout must be between 1 and 30 inclusively."));
            return false;
        }
        auto meter = std::make_unique<TDmSQMLE>();
        meter->Host = toText(address);
        meter->TcpPort = port;
        meter->TimeoutMs = timeout * 1000;
        Meter = std::move(meter);
        FNight->MeterPrepared(model);
        return true;
    }
    if (model == 1 || model == 2) {
        auto meter = std::make_unique<TDmSQMLUR>();
        meter->SetPort(toPath(CmbComPort->currentText()));
        meter->SetRate(BaudRate);
        Meter = std::move(meter);
        FNight->MeterPrepared(model);
        return true;
    }
    throw Exception("No Model is selected");
}

void TMainForm::AcquireReading()
{
    if (!Meter)
        throw Exception("No meter is prepared");
    TFlagGuard reading(FReading);
    TReading result;
    std::exception_ptr failure;
    {
        const TAutoCursor busy(Qt::WaitCursor);

        // The inputs are locked as during continuous reading, all but Reset,
        // and given back as they were unless Reset or closing took over.
        std::vector<std::pair<QWidget*, bool>> states;
        for (QWidget* control : InputControls())
            states.emplace_back(control, control->isEnabled());
        const QPointer<QWidget> focused = QApplication::focusWidget();
        SetPanelsEnabled(false);
        BtnReset->setEnabled(true);
        StatusActivity->setText(QStringLiteral("Reading\u2026"));
        // The fields the caller cleared show "<none>" now, not when the
        // reading has ended.
        repaint();

        const bool askCalibration = FNight->CalibrationWanted(ChkSkyglow->isChecked());
        failure = FWorker->Take(*Meter, result, askCalibration);

        if (!FWorker->Cancelled()) {
            if (askCalibration)
                FNight->CalibrationTaken(result);
            for (const auto& [control, enabled] : states)
                control->setEnabled(enabled);
            if (focused != nullptr && isAncestorOf(focused) && focused->isEnabled())
                focused->setFocus();
            ShowNextReading();
        }
    }
    if (FWorker->Cancelled())
        throw ECancelled();
    ShowReading(result);
    if (failure)
        std::rethrow_exception(failure);
    // The chart may show another night that the user chose: tonight comes
    // back from the files first.
    const QDateTime taken =
        QDateTime::fromMSecsSinceEpoch(result.TimeUtc.time_since_epoch().count());
    // (a day on from the night shown is more than the turn to the next night,
    // which the chart takes by itself).
    if (taken < ChartPanel->Start() || taken >= ChartPanel->End().addDays(1))
        LoadNight(taken);
    ChartPanel->AddReading(result);
    if (ChkSaveReading->isChecked())
        SaveReading(result);
    if (ChkSkyglow->isChecked())
        SaveSkyglowReading(result);
}

void TMainForm::ShowReading(const TReading& Reading)
{
    if (Reading.Stage < TReadingStage::UnitInfo)
        return;
    EdtModel->setText(fromText(Reading.Model));
    EdtSerial->setText(fromText(Reading.Serial));
    EdtProtocol->setText(fromText(Reading.Protocol));
    EdtFeature->setText(fromText(Reading.Feature));
    if (Reading.Stage < TReadingStage::Brightness)
        return;
    EdtMag->setText(fromText(formatFixed(Reading.Brightness, 2)));
    EdtNELM->setText(fromText(formatFixed(Reading.Nelm, 1)));
    if (Reading.Stage < TReadingStage::Complete)
        return;
    EdtTemp->setText(fromText(floatToStr(Reading.Temperature)) + QStringLiteral(" \u00B0C"));
    EdtTimestamp->setText(fromText(dateTimeToText(Reading.Timestamp)));
    if (const auto position = Site.Position(); position && SiteError.empty())
        LblSky->setText(SkyNote(*position, Reading.TimeUtc));
}

bool TMainForm::ReadAndShow()
{
    try {
        ClearReading();
        AcquireReading();
        return true;
    } catch (const ECancelled&) {
        // Reset or closing ended it: nothing to tell.
    } catch (const ESqm& error) {
        ShowMessage(fromText(error.Message()));
    } catch (const EConvertError&) {
        ShowMessage(QStringLiteral("The reading returned from the SQM is not valid."));
    }
    return false;
}

void TMainForm::BtnReadClick()
{
    Handle([this] {
        Timer->stop();
        if (!PrepareMeter())
            return;
        BtnTimer->setEnabled(false);
        const TEnableOnExit enableTimer(BtnTimer);
        ReadAndShow();
    });
}

void TMainForm::BtnTimerClick()
{
    Handle([this] {
        Timer->stop();
        if (!PrepareMeter())
            return;
        const TEnableOnExit enableReset(BtnReset);
        BtnTimer->setEnabled(false);
        StatusNote->clear();
        if (!ReadAndShow())
            return;

        // The period is checked when its field is left; a text that was never
        // checked is held within the range, or ends the start.
        int minutes = 0;
        if (!tryStrToInt(toText(EdtTimer->text()), minutes)) {
            ShowMessage(QStringLiteral("Minutes must be between 5 and 60."));
            return;
        }
        SpnTimer->SetPosition(minutes);
        Timer->setInterval(SpnTimer->Position() * 60000);
        SetPanelsEnabled(false);
        Timer->start();
        ShowNextReading();
    });
}

void TMainForm::TimerTimer()
{
    // A tick that comes due while a reading runs is remembered, and one
    // reading follows as soon as the running one has ended, however many
    // ticks came meanwhile: readings never overlap, and none is lost.
    if (FReading) {
        FMissedTick = true;
        return;
    }
    Handle([this] {
        do {
            FMissedTick = false;
            try {
                ClearReading();
                AcquireReading();
            } catch (const ECancelled&) {
                return;
            } catch (const Exception& error) {
                if (Meter)
                    Meter->Disconnect();
                if (ChkKeepReading->isChecked()) {
                    // A night of readings outlives a meter that is away for a
                    // while: the failure is noted, and the next tick reads.
                    const QString failure = QStringLiteral("The reading at ") +
                                            fromText(dateTimeToText(timeOfDay(currentDateTime()))) +
                                            QStringLiteral(" failed: ") + fromText(error.Message());
                    // The status bar has room for one line, which would show
                    // halves of two: the message's lines follow each other
                    // there, and the tooltip holds them as they are.
                    StatusNote->setText(
                        QString(failure).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed());
                    StatusNote->setToolTip(failure);
                    ShowNextReading();
                    continue;
                }
                Timer->stop();
                SetPanelsEnabled(true);
                // The inputs of the other connection kind stay locked.
                CmbModelChange();
                ShowNextReading();
                ShowMessage(fromText(error.Message()));
                return;
            }
        } while (FMissedTick && Timer->isActive());
    });
}

void TMainForm::ExitCheck(QLineEdit* Field, TUpDown* UpDown)
{
    int value = 0;
    if (tryStrToInt(toText(Field->text()), value)) {
        UpDown->SetPosition(value);
        return;
    }
    QApplication::beep();
    UpDown->SetPosition(UpDown->Min());
}

void TMainForm::EdtTimerExit()
{
    Handle([this] { ExitCheck(EdtTimer, SpnTimer); });
}

void TMainForm::EdtTimeoutExit()
{
    Handle([this] { ExitCheck(EdtTimeout, SpnTimeout); });
}

void TMainForm::FormShow()
{
    Handle([this] {
        const QString documents = documentsFolder();
        const QString readingsFile = documents + QStringLiteral("SQMReadings.txt");
        SaveDialog->setDirectory(documents);
        SaveDialog->selectFile(readingsFile);
        ChkSaveReading->setChecked(false);
        EdtFileName->setText(readingsFile);

        const TLoadedSettings loaded = LoadSettings(SettingsFileName(), toPath(readingsFile));
        if (loaded.Timer)
            SpnTimer->SetPosition(static_cast<std::int16_t>(*loaded.Timer));
        if (loaded.Store)
            ChkSaveReading->setChecked(*loaded.Store);
        if (loaded.File)
            EdtFileName->setText(fromPath(*loaded.File));

        const TSQMConfig& config = loaded.Config;
        const int model = findIgnoringCase(CmbModel, fromText(config.Model));
        CmbModel->setCurrentIndex(model >= 0 ? model : 0);
        const int port = findIgnoringCase(CmbComPort, fromPath(config.ComPort));
        CmbComPort->setCurrentIndex(port >= 0 ? port : 0);
        BaudRate = static_cast<int>(config.BaudRate);
        EdtIP->setText(fromText(config.IpAddress));
        EdtPort->setText(QString::number(config.TcpPort));
        EdtTimeout->setText(QString::number(config.TimeoutMs / 1000));
        CmbModelChange();

        const TWindowOptions options = LoadWindowOptions(SettingsFileName());
        DiscoveryAddress = options.DiscoveryAddress;
        ChkKeepReading->setChecked(options.KeepReading);
        SetChartShown(options.ChartShown);
        SetNightVision(options.NightVision);

        const TSkyglowSettings skyglow =
            LoadSkyglowSettings(SettingsFileName(), toPath(documents + QStringLiteral("Skyglow")));
        ChkSkyglow->setChecked(skyglow.Save);
        EdtSkyglowFolder->setText(fromPath(skyglow.Folder));
        // A long name shows its beginning, as the readings file's does.
        EdtSkyglowFolder->setCursorPosition(0);
        try {
            Site = LoadSite(SettingsFileName());
            SiteError.clear();
        } catch (const ESite& error) {
            Site = TSite();
            SiteError = error.Message();
        }
        ChartPanel->SetTimeZone(Site.TimeZone);
        ChartPanel->SetSite(Site.Position());
        LoadNight(QDateTime::currentDateTime());
    });
}

void TMainForm::FormCloseQuery(bool& CanClose)
{
    try {
        TWindowSettings values;
        values.Model = toText(CmbModel->currentIndex() >= 0 ? CmbModel->currentText() : QString());
        values.IpAddress = toText(EdtIP->text());
        values.TcpPort = toText(EdtPort->text());
        values.Timeout = toText(EdtTimeout->text());
        values.ComPort =
            toPath(CmbComPort->currentIndex() >= 0 ? CmbComPort->currentText() : QString());
        values.Timer = toText(EdtTimer->text());
        values.Store = ChkSaveReading->isChecked();
        values.File = toPath(EdtFileName->text());
        SaveSettings(SettingsFolder(), SettingsFileName(), values);
        // After the meter's section, and only when it was written: a save
        // that ends early writes nothing more.
        TWindowOptions options;
        options.ChartShown = ChartShown();
        options.NightVision = FNightVision;
        options.DiscoveryAddress = DiscoveryAddress;
        options.KeepReading = ChkKeepReading->isChecked();
        SaveWindowOptions(SettingsFileName(), options);
        TSkyglowSettings skyglow;
        skyglow.Save = ChkSkyglow->isChecked();
        skyglow.Folder = toPath(EdtSkyglowFolder->text());
        SaveSkyglowSettings(SettingsFileName(), skyglow);
    } catch (...) {
        // The window closes whatever happened to the settings.
    }
    CanClose = true;
}

void TMainForm::SaveReading(const TReading& Reading)
{
    if (AppendReading(toPath(EdtFileName->text()), Reading))
        return;
    QApplication::beep();
    ShowMessage(QStringLiteral("Could not save reading to ") + EdtFileName->text());
}

void TMainForm::SaveSkyglowReading(const TReading& Reading)
{
    const QString problem =
        FNight->SaveSkyglowReading(Reading, toPath(EdtSkyglowFolder->text()), Site, SiteError);
    if (problem.isEmpty())
        return;
    QApplication::beep();
    ShowMessage(problem);
}

void TMainForm::LoadNight(const QDateTime& Moment)
{
    TNightSources sources;
    sources.ReadingsFile = toPath(EdtFileName->text());
    if (ChkSkyglow->isChecked() && SiteError.empty())
        sources.SkyglowFolder = toPath(EdtSkyglowFolder->text());
    sources.Site = Site;
    sources.Model = CmbModel->currentIndex();
    const std::size_t unreadable = FNight->LoadNight(Moment, sources);

    // Said where it stays in sight, never in a box: the window is opening.
    const QString note =
        unreadable == 0 ? QString()
        : unreadable == 1
            ? QStringLiteral("One line of the readings file could not be read.")
            : QStringLiteral("%1 lines of the readings file could not be read.").arg(unreadable);
    if (!note.isEmpty() || StatusNote->text() == FUnreadableNote) {
        StatusNote->setText(note);
        StatusNote->setToolTip(note.isEmpty() ? QString() : fromText(toPath(EdtFileName->text())));
    }
    FUnreadableNote = note;
}

void TMainForm::BtnSiteClick()
{
    Handle([this] {
        TSiteDialog dialog(SettingsFileName(), Site, this);
        dialog.SetNote(fromText(SiteError));
        if (dialog.exec() != QDialog::Accepted)
            return;
        Site = dialog.Site();
        SiteError.clear();
        ChartPanel->SetSite(Site.Position());
        if (FNightsDialog != nullptr)
            FNightsDialog->SetSite(Site);
        // Another zone, another night: tonight from the files again.
        if (ChartPanel->SetTimeZone(Site.TimeZone))
            LoadNight(QDateTime::currentDateTime());
    });
}

void TMainForm::BtnSkyglowBrowseClick()
{
    Handle([this] {
        const QString folder = EdtSkyglowFolder->text();
        SkyglowDialog->setDirectory(QFileInfo(folder).isDir() ? folder : documentsFolder());
        PrepareFileDialog(*SkyglowDialog);
        if (SkyglowDialog->exec() != QDialog::Accepted)
            return;
        const QStringList chosen = SkyglowDialog->selectedFiles();
        if (!chosen.isEmpty())
            EdtSkyglowFolder->setText(chosen.first());
        EdtSkyglowFolder->setCursorPosition(0);
    });
}

void TMainForm::BtnBrowseClick()
{
    Handle([this] {
        PrepareFileDialog(*SaveDialog);
        if (SaveDialog->exec() != QDialog::Accepted)
            return;
        const QStringList chosen = SaveDialog->selectedFiles();
        if (!chosen.isEmpty())
            EdtFileName->setText(chosen.first());
    });
}

void TMainForm::BtnFindClick()
{
    Handle([this] {
        TFindDialog dialog(this);
        dialog.DiscoveryAddress = DiscoveryAddress;
        dialog.DiscoveryPort = DiscoveryPort;
        dialog.SysfsRoot = SysfsRoot;
        const bool chosen = dialog.exec() == QDialog::Accepted && dialog.Chosen() != nullptr;
        if (!dialog.DiscoveryAddress.empty())
            DiscoveryAddress = dialog.DiscoveryAddress;
        if (!chosen)
            return;
        const TFoundMeter meter = *dialog.Chosen();
        if (meter.Model == 0) {
            CmbModel->setCurrentIndex(0);
            EdtIP->setText(fromText(meter.Address));
            EdtPort->setText(QStringLiteral("10001"));
        } else {
            const QString port = fromPath(meter.Address);
            int index = findIgnoringCase(CmbComPort, port);
            if (index < 0) {
                CmbComPort->addItem(port);
                index = CmbComPort->count() - 1;
            }
            CmbComPort->setCurrentIndex(index);
            CmbModel->setCurrentIndex(meter.Model);
        }
        CmbModelChange();
    });
}

bool TMainForm::ChartShown() const
{
    return BtnChart->isChecked();
}

void TMainForm::SetChartShown(bool Shown)
{
    BtnChart->setChecked(Shown);
    FNight->SetChartShown(Shown);
}

void TMainForm::BtnChartClick()
{
    Handle([this] { SetChartShown(BtnChart->isChecked()); });
}

void TMainForm::SetNightVision(bool On)
{
    BtnNightVision->setChecked(On);
    if (On == FNightVision)
        return;
    FNightVision = On;
    SetApplicationNightVision(On);
    LblHyperlink->setStyleSheet(LinkStyle(On));
    Image1->setPixmap(MakeLogo(177, 34, On));
    ChartPanel->SetNightVision(On);
    if (FNightsDialog != nullptr)
        FNightsDialog->SetNightVision(On);
}

void TMainForm::BtnNightsClick()
{
    Handle([this] {
        if (FNightsDialog == nullptr) {
            FNightsDialog = new TNightsDialog(this);
            connect(FNightsDialog, &TNightsDialog::nightChosen, this,
                    [this](const QDateTime& Moment, const std::vector<TNightPoint>& Points) {
                        SetChartShown(true);
                        ChartPanel->ShowNight(Moment);
                        ChartPanel->SetPoints(Points);
                    });
        }
        TNightsSourceFiles files;
        files.ReadingsFile = toPath(EdtFileName->text());
        files.SkyglowFolder = toPath(EdtSkyglowFolder->text());
        FNightsDialog->SetNightVision(FNightVision);
        FNightsDialog->SetSite(Site);
        FNightsDialog->SetFiles(files);
        FNightsDialog->show();
        FNightsDialog->raise();
        FNightsDialog->activateWindow();
    });
}

void TMainForm::BtnNightVisionClick()
{
    Handle([this] { SetNightVision(BtnNightVision->isChecked()); });
}
