// The night chart and night vision, through the real window.
#include "app/FindDlg.h"
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "app/SiteDlg.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QListView>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTimer>
#include <QValueAxis>
#include <QtTest>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Opens a window ready to read from the simulated meter over 127.0.0.1. The caller owns the window
// and must keep the meter alive for as long as it reads.
std::unique_ptr<TMainForm> windowFor(const sqmsim::LeSimulator& meter)
{
    auto form = std::make_unique<TMainForm>();
    form->show();
    form->CmbModel->setCurrentIndex(0);
    // Called by hand because setCurrentIndex emits no change signal when the index is already 0.
    // The address, port and timeout are filled in afterwards, so they replace anything this
    // handler puts there.
    form->CmbModelChange();
    form->EdtIP->setText(QStringLiteral("127.0.0.1"));
    form->EdtPort->setText(QString::number(meter.tcpPort()));
    form->EdtTimeout->setText(QStringLiteral("5"));
    return form;
}

// Builds a reading without a meter. The moment may be in local time: toMSecsSinceEpoch counts from
// the UTC epoch either way. The stage has to be Complete, since the chart leaves out readings that
// stopped earlier.
TReading completeReading(const QDateTime& moment, double brightness, double temperature)
{
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.TimeUtc = TUtcTime(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
    reading.Brightness = brightness;
    reading.Temperature = temperature;
    return reading;
}

// Pixels with more green or blue than red, beyond the tolerance.
int pixelsNotRed(const QImage& picture, int tolerance)
{
    // In RGB32 a pixel is exactly one QRgb, so the scan lines below can be indexed by x whatever
    // format the grab came in.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int red = qRed(line[x]);
            // With a tolerance of 8, (100, 108, 0) passes and (100, 109, 0) counts. White and
            // neutral greys pass too, because neither green nor blue exceeds red in them;
            // pixelsBrightOrBlue is the count that catches those.
            if (qGreen(line[x]) > red + tolerance || qBlue(line[x]) > red + tolerance)
                ++count;
        }
    }
    return count;
}

// Pixels that are not a shade of red: bright in green or blue (a white, a
// grey, a light blue), or more green or blue than red. The style's frames
// blend a little white into the dark reds; those stay dim.
int pixelsBrightOrBlue(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int red = qRed(line[x]);
            const int other = std::max(qGreen(line[x]), qBlue(line[x]));
            // The whole "or" is the condition of the ?: operator. White counts by the first half
            // (255 > 48) and a dim (5, 20, 0) by the second (20 > 13), while a dark red such as
            // (60, 20, 20) passes both.
            count += other > 48 || other > red + 8 ? 1 : 0;
        }
    }
    return count;
}

// A desktop whose style puts icons on the buttons of dialogs, as many do.
class TButtonIconsStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps. Naming Fusion keeps the drawing
    // independent of the desktop the tests run on.
    TButtonIconsStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {}
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override
    {
        if (Hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
};

// Looks at the red channel alone, so white counts as well as red. It shows that something is drawn
// brightly, not which colour it has.
int brightRedPixels(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qRed(line[x]) >= 150 ? 1 : 0;
    }
    return count;
}

} // namespace

// Qt Test runs each private slot as a test, apart from cleanup and the _data slot that supplies
// rows. The tests share the settings file, through which a closed window passes its state to the
// next one, and the application's style and cursor flash time.
class TestNight : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test, also after one that failed. Without it a saved Chart=1 or
    // NightVision=1 would reach the next test's window, and a test that expects the chart hidden
    // at the start would fail. The error code keeps a failed removal from throwing.
    void cleanup()
    {
        std::error_code ignored;
        fs::remove(SettingsFileName(), ignored);
    }

    // Follows readings from the simulated meter through the Read button into both series. When
    // positions are compared, y grows downwards on the screen, so the smaller y of 21.37 means it
    // is drawn above 20.5.
    void chartGrowsWithEachReading()
    {
        sqmsim::MeterSettings night;
        night.Brightness = 21.37;
        night.Temperature = -3.5;
        sqmsim::LeSimulator meter(night);
        auto form = windowFor(meter);
        TNightChart* chart = form->ChartPanel;
        QCOMPARE(chart->PointCount(), 0);

        // An empty list means that the read raised no message box, so the point counted below
        // comes from a reading that succeeded.
        QVERIFY(collectBoxes([&] { form->BtnRead->click(); }).isEmpty());
        night.Brightness = 20.5;
        night.Temperature = -4;
        meter.setSettings(night);
        QVERIFY(collectBoxes([&] { form->BtnRead->click(); }).isEmpty());
        QCOMPARE(chart->PointCount(), 2);
        QCOMPARE(chart->BrightnessSeries->at(0).y(), 21.37);
        QCOMPARE(chart->BrightnessSeries->at(1).y(), 20.5);
        QCOMPARE(chart->TemperatureSeries->at(1).y(), -4.0);
        // The x values are milliseconds since the epoch. The night includes its start but not its
        // end, hence >= for one and < for the other.
        const qint64 taken = chart->BrightnessSeries->at(1).x();
        QVERIFY(taken >= chart->Start().toMSecsSinceEpoch());
        QVERIFY(taken < chart->End().toMSecsSinceEpoch());
        // The darker sky is drawn higher.
        QVERIFY(chart->Chart->mapToPosition(chart->BrightnessSeries->at(0), chart->BrightnessSeries)
                    .y() <
                chart->Chart->mapToPosition(chart->BrightnessSeries->at(1), chart->BrightnessSeries)
                    .y());
        // The axes hold every point.
        QVERIFY(chart->BrightnessAxis->min() <= 20.5 && chart->BrightnessAxis->max() >= 21.37);
        QVERIFY(chart->TemperatureAxis->min() <= -4 && chart->TemperatureAxis->max() >= -3.5);

        // A reading that fails adds nothing.
        night.BrightnessText = "ab.cde";
        // The meter now sends a brightness that is not a number. The read must raise exactly one
        // box and leave the two earlier points alone.
        meter.setSettings(night);
        QCOMPARE(collectBoxes([&] { form->BtnRead->click(); }).size(), 1);
        QCOMPARE(chart->PointCount(), 2);
    }

    // Each row pairs a moment with the noon at which its night starts. The rows sit on both sides
    // of the two places where a mistake would show: midnight, which must not start a new night,
    // and noon, which must.
    void nightRunsFromNoonToNoon_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QDateTime>("start");
        const QDate day(2024, 3, 9);
        QTest::newRow("evening") << QDateTime(day, QTime(21, 5)) << QDateTime(day, QTime(12, 0));
        QTest::newRow("after midnight")
            << QDateTime(day.addDays(1), QTime(3, 0)) << QDateTime(day, QTime(12, 0));
        QTest::newRow("noon begins a night")
            << QDateTime(day, QTime(12, 0)) << QDateTime(day, QTime(12, 0));
        // One second before noon on 9 March still belongs to the night that started at noon on 8
        // March.
        QTest::newRow("just before noon")
            << QDateTime(day, QTime(11, 59, 59)) << QDateTime(day.addDays(-1), QTime(12, 0));
    }

    void nightRunsFromNoonToNoon()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, start);
        QCOMPARE(TNightChart::NightStart(moment), start);
    }

    // Uses a chart without a window, so that readings can carry chosen times. It covers which
    // readings are left out, when the chart moves on to a new night, and where a late arrival is
    // placed.
    void readingsOfAnotherNight()
    {
        TNightChart chart;
        const QDate day(2024, 3, 9);
        // Any moment of the night selects it: 22:00 on 9 March shows noon on 9 March to noon on 10
        // March.
        chart.ShowNight(QDateTime(day, QTime(22, 0)));
        chart.AddReading(completeReading(QDateTime(day, QTime(22, 0)), 21.0, 1));
        // 11:00 on 9 March is before this night's noon, so the reading is left out and the chart
        // does not go back to the earlier night.
        chart.AddReading(completeReading(QDateTime(day, QTime(11, 0)), 21.0, 1));
        TReading partial = completeReading(QDateTime(day, QTime(23, 0)), 21.0, 1);
        // The time lies within the night, so only the unfinished stage can keep this reading out.
        partial.Stage = TReadingStage::Brightness;
        chart.AddReading(partial);
        QCOMPARE(chart.PointCount(), 1);
        // The next night begins with the first reading after noon.
        chart.AddReading(completeReading(QDateTime(day.addDays(1), QTime(12, 1)), 20.0, 5));
        // Still one point, but a different one: moving to the new night dropped the old point. The
        // check of Start() tells this apart from the new reading being ignored.
        QCOMPARE(chart.PointCount(), 1);
        QCOMPARE(chart.Start(), QDateTime(day.addDays(1), QTime(12, 0)));

        // The night shown now runs from noon on 10 March to noon on 11 March. The first point is
        // too early and the last falls exactly on the excluded end, so two remain. They replace
        // the 12:01 reading instead of joining it, or the count would be three.
        chart.SetPoints({{QDateTime(day, QTime(23, 0)).toMSecsSinceEpoch(), 21.0, 1},
                         {QDateTime(day.addDays(1), QTime(20, 0)).toMSecsSinceEpoch(), 21.5, 0},
                         {QDateTime(day.addDays(2), QTime(1, 0)).toMSecsSinceEpoch(), 21.9, -1},
                         {QDateTime(day.addDays(2), QTime(12, 0)).toMSecsSinceEpoch(), 20.0, 5}});
        QCOMPARE(chart.PointCount(), 2);
        QCOMPARE(chart.BrightnessSeries->at(1).y(), 21.9);

        // A reading before points already shown goes in its place in time.
        chart.AddReading(completeReading(QDateTime(day.addDays(1), QTime(22, 0)), 21.2, 0));
        // Added last but earliest in time. The order becomes 19:00, 20:00, 22:00, 01:00, which
        // makes 19.5 the point at index 0.
        chart.AddReading(completeReading(QDateTime(day.addDays(1), QTime(19, 0)), 19.5, 0));
        QList<qreal> times;
        for (const QPointF& point : chart.BrightnessSeries->points())
            times << point.x();
        QCOMPARE(times.size(), 4);
        QVERIFY(std::is_sorted(times.begin(), times.end()));
        QCOMPARE(chart.BrightnessSeries->at(0).y(), 19.5);
        // The temperature series must gain its points together with the brightness series.
        QCOMPARE(chart.TemperatureSeries->count(), 4);
    }

    // Showing the chart widens the window while the control panel keeps its 528 pixels; hiding it
    // gives the old size back. The second half opens a new window on the settings the first one
    // saved.
    void chartShownBesideThePanelsAndRemembered()
    {
        {
            TMainForm form;
            form.show();
            QCOMPARE(form.size(), QSize(528, 524));
            QVERIFY(!form.ChartPanel->isVisible());
            form.BtnChart->click();
            QVERIFY(form.ChartPanel->isVisible());
            // The new size may arrive only after events have been processed, so the check is
            // retried instead of made once.
            QTRY_VERIFY(form.width() > 528 + 400);
            QCOMPARE(form.ControlPanel->width(), 528);
            QCOMPARE(form.ReadingPanel->height(), 320);
            form.BtnChart->click();
            QVERIFY(!form.ChartPanel->isVisible());
            QTRY_COMPARE(form.size(), QSize(528, 524));
            // Shown again before closing, so that the saved state differs from that of a window
            // opened without settings.
            form.BtnChart->click();
            form.close();
        }
        const std::string saved = readWholeFile(SettingsFileName());
        // A missing [SQM] gives npos, the largest value, and fails the comparison as a wrong order
        // would.
        QVERIFY(saved.find("[SQM]") < saved.find("[Window]"));
        QVERIFY(saved.find("Chart=1") != std::string::npos);

        TMainForm again;
        again.show();
        QVERIFY(again.ChartPanel->isVisible());
        QVERIFY(again.BtnChart->isChecked());
        QTRY_VERIFY(again.width() > 528 + 400);
        QCOMPARE(again.ControlPanel->width(), 528);
    }

    void pictureIsWritten()
    {
        TempDir folder;
        TMainForm form;
        form.show();
        form.SetChartShown(true);
        const QDateTime now = QDateTime::currentDateTime();
        form.ChartPanel->AddReading(completeReading(now, 21.2, 3));
        const QString direct = QString::fromStdString(folder.file("direct.png"));
        QVERIFY(form.ChartPanel->SavePicture(direct));
        QImage picture(direct);
        // QImage is null when a file is absent or cannot be decoded, so this also shows that a
        // real picture was written.
        QVERIFY(!picture.isNull());
        QVERIFY(picture.width() >= 300 && picture.height() >= 200);

        // Through the button and its dialog, a name typed without the suffix.
        QTimer::singleShot(0, [&] {
            // The timer is set before the click because the click does not return while the modal
            // dialog is open. This code runs inside the dialog's own event loop, and waits because
            // the dialog may not be up yet when the timer fires.
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            dialog->setDirectory(QString::fromStdString(folder.path().string()));
            // "fileNameEdit" is the object name inside Qt's own file dialog; a native dialog has
            // no such child.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("tonight"));
            // QFileDialog makes accept() protected. Calling it through QDialog is allowed and,
            // being virtual, still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
        form.ChartPanel->BtnSavePicture->click();
        // Only "tonight" was typed, so finding tonight.png shows that the suffix was added.
        QVERIFY(!QImage(QString::fromStdString(folder.file("tonight.png"))).isNull());
    }

    void nightVisionIsRedOnBlackAndRemembered()
    {
        sqmsim::LeSimulator meter;
        {
            auto form = windowFor(meter);
            // Puts digits in the brightness field, which the count of bright red pixels below
            // relies on.
            QVERIFY(collectBoxes([&] { form->BtnRead->click(); }).isEmpty());
            form->SetChartShown(true);
            form->ChartPanel->AddReading(completeReading(QDateTime::currentDateTime(), 21.5, 3));
            // The day, twilight and Moon bands are drawn in reds too.
            form->ChartPanel->SetSite(TGeoPosition{40.447, -3.726, 650});
            // The bands are not ready as soon as the site is set. Grabbing earlier, or with no
            // twilight bands at all, would say nothing about their colours.
            QTRY_VERIFY_WITH_TIMEOUT(!form->ChartPanel->BandsPending(), 30000);
            QVERIFY(!form->ChartPanel->TwilightBands().empty());
            // The usual colours have blue and white in them.
            QVERIFY(pixelsNotRed(form->grab().toImage(), 8) > 0);

            form->BtnNightVision->click();
            QVERIFY(form->NightVision());
            const QImage night = form->grab().toImage();
            QCOMPARE(pixelsNotRed(night, 8), 0);
            // Still readable: the reading's digits are drawn in bright red.
            QVERIFY(brightRedPixels(form->EdtMag->grab().toImage()) > 20);

            // The window's dialogs too.
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvanto"),
                            QStringLiteral("Could not save reading to "), QMessageBox::Ok,
                            form.get());
            box.show();
            QCOMPARE(pixelsNotRed(box.grab().toImage(), 8), 0);
            box.close();
            TSiteDialog site(SettingsFileName(), TSite(), form.get());
            site.SetNote(QStringLiteral("A note in the dialog"));
            site.show();
            QCOMPARE(pixelsNotRed(site.grab().toImage(), 8), 0);
            site.close();

            // The error display draws its icon in reds as well.
            int errorBoxNotRed = -1;
            // The error box blocks the click on Read, so a timer that keeps firing inside the
            // box's event loop has to grab it and press OK. Without that the click would never
            // return.
            QTimer watch;
            watch.setInterval(2);
            connect(&watch, &QTimer::timeout, [&] {
                auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // The box can already be the active modal widget before it is visible; the next
                // tick tries again.
                if (shown == nullptr || !shown->isVisible())
                    return;
                errorBoxNotRed = pixelsNotRed(shown->grab().toImage(), 8);
                shown->button(QMessageBox::Ok)->click();
            });
            watch.start();
            // With no model chosen, Read ends in an error box without asking the meter.
            form->CmbModel->setCurrentIndex(-1);
            form->BtnRead->click();
            watch.stop();
            // The value starts at -1, so 0 proves both that the box appeared and that it was red.
            QCOMPARE(errorBoxNotRed, 0);
            form->close();
        }
        QVERIFY(readWholeFile(SettingsFileName()).find("NightVision=1") != std::string::npos);
        {
            TMainForm again;
            again.show();
            QVERIFY(again.NightVision());
            QCOMPARE(pixelsNotRed(again.grab().toImage(), 8), 0);
            // Switching off must bring the usual colours back, also in a window that started in
            // night vision.
            again.BtnNightVision->click();
            QVERIFY(!again.NightVision());
            QVERIFY(pixelsNotRed(again.grab().toImage(), 8) > 0);
        }
    }

    // Everything the window shows in night vision, its dialogs, their icons
    // and the text cursor included.
    void nightVisionLeavesNothingBrightOrBlue()
    {
        // The application takes ownership of the style. It applies to all widgets, so the test
        // ends by setting plain Fusion.
        QApplication::setStyle(new TButtonIconsStyle);
        // The text cursor drawn at every moment, not every other half second.
        QApplication::setCursorFlashTime(0);
        TempDir folder;
        // The dialogs need something to list: a file for the one that picks files and a folder for
        // the one that picks folders. The wait for rows below would fail on an empty folder.
        fs::create_directories(folder.path() / "nights");
        writeWholeFile(folder.file("SQMReadings.txt"), "");
        fs::create_directories(folder.path() / "sysfs");
        // The search for meters asks a socket of this test's own.
        asio::io_context io;
        // Port 0 lets the system pick a free port, which the form is then given. The test never
        // answers on this socket.
        asio::ip::udp::socket discovery(
            io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));

        TMainForm form;
        form.show();
        form.SetNightVision(true);
        form.DiscoveryAddress = "127.0.0.1";
        form.DiscoveryPort = discovery.local_endpoint().port();
        form.SysfsRoot = folder.path() / "sysfs";
        const QString documents = QString::fromStdString(folder.path().string());
        // Where the picture dialog opens, with something in it.
        const fs::path pictures =
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
        fs::create_directories(pictures / "earlier nights");
        form.SaveDialog->setDirectory(documents);
        form.EdtSkyglowFolder->setText(documents);

        // Each dialog that an action opens, once it shows what it holds; a
        // file dialog lists its folder on a thread of its own.
        QMap<QString, int> notRed;
        // Opens a dialog, counts its wrong pixels under the given name and closes it. The timer is
        // queued first and fires inside the dialog's event loop. It holds references to the
        // arguments, so open must block until the dialog has closed.
        const auto inDialog = [&](const QString& name, const std::function<void()>& open) {
            QTimer::singleShot(0, [&] {
                QWidget* dialog = nullptr;
                const bool opened = QTest::qWaitFor(
                    [&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, 10000);
                // Returning without an entry in notRed makes the check after open() fail with this
                // dialog's name.
                if (!opened)
                    return;
                // Only Qt's file dialogs have a "listView"; for the others the search gives null
                // and the wait is skipped.
                if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView")))
                    QVERIFY(QTest::qWaitFor(
                        [list] { return list->model()->rowCount(list->rootIndex()) > 0; }, 10000));
                QTest::qWait(200);
                notRed[name] = pixelsBrightOrBlue(dialog->grab().toImage());
                // The dialog must be closed here, or open() would not return. Rejecting the others
                // means no file or folder is chosen.
                if (auto* box = qobject_cast<QMessageBox*>(dialog))
                    box->button(QMessageBox::Ok)->click();
                else
                    static_cast<QDialog*>(dialog)->reject();
            });
            open();
            QVERIFY2(notRed.contains(name), qPrintable(name));
        };
        inDialog(QStringLiteral("readings file"), [&] { form.BtnBrowse->click(); });
        inDialog(QStringLiteral("skyglow folder"), [&] { form.BtnSkyglowBrowse->click(); });
        // The save button sits on the chart, so the chart is shown first.
        inDialog(QStringLiteral("picture"), [&] {
            form.SetChartShown(true);
            form.ChartPanel->BtnSavePicture->click();
        });
        inDialog(QStringLiteral("find"), [&] { form.BtnFind->click(); });
        inDialog(QStringLiteral("site"), [&] { form.BtnSite->click(); });
        inDialog(QStringLiteral("error"), [&] {
            form.CmbModel->setCurrentIndex(-1);
            form.BtnRead->click();
        });
        // Shown without exec(), so these boxes do not block and can be grabbed directly. The
        // icon's number goes into the name to keep the four results apart.
        for (const QMessageBox::Icon icon : {QMessageBox::Information, QMessageBox::Warning,
                                             QMessageBox::Critical, QMessageBox::Question}) {
            QMessageBox box(icon, QStringLiteral("Orvanto"), QStringLiteral("A message"),
                            QMessageBox::Ok | QMessageBox::Cancel, &form);
            box.show();
            notRed[QStringLiteral("message box %1").arg(icon)] =
                pixelsBrightOrBlue(box.grab().toImage());
        }

        // A line edit with the focus shows its text cursor.
        form.activateWindow();
        // A line edit draws its text cursor only with the focus, which it gets only in an active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.EdtFileName->setFocus();
        form.EdtFileName->setCursorPosition(3);
        QTRY_VERIFY(form.EdtFileName->hasFocus());
        // Grabbed while focused, to be compared with a second grab after the focus has moved to
        // EdtTimer. What differs between the two includes the cursor.
        const QImage withCursor = form.EdtFileName->grab().toImage();
        notRed[QStringLiteral("text cursor")] = pixelsBrightOrBlue(form.grab().toImage());
        // The cursor is still there, in the text's red.
        form.EdtTimer->setFocus();
        QTRY_VERIFY(!form.EdtFileName->hasFocus());
        const QImage without = form.EdtFileName->grab().toImage();
        int cursorPixels = 0;
        for (int y = 0; y < withCursor.height(); ++y) {
            for (int x = 0; x < withCursor.width(); ++x) {
                const QRgb shown = withCursor.pixel(x, y);
                // A pixel counts if it changed with the focus and is pure bright red: (255, 0, 0)
                // counts, (255, 10, 10) does not. This guards against passing the colour check
                // merely because no cursor was drawn.
                cursorPixels += shown != without.pixel(x, y) && qRed(shown) >= 200 &&
                                        qGreen(shown) == 0 && qBlue(shown) == 0
                                    ? 1
                                    : 0;
            }
        }
        QVERIFY2(cursorPixels >= 8, qPrintable(QString::number(cursorPixels)));

        QStringList notDark;
        // Gathers all the failures before checking, so one run names each dialog that has wrong
        // pixels, in the form "site: 12 pixels".
        for (auto found = notRed.cbegin(); found != notRed.cend(); ++found) {
            if (found.value() != 0)
                notDark << QStringLiteral("%1: %2 pixels").arg(found.key()).arg(found.value());
        }
        QVERIFY2(notDark.isEmpty(), qPrintable(notDark.join(QStringLiteral("; "))));
        form.SetNightVision(false);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void newControlsComeLastInTheTabOrder()
    {
        TMainForm form;
        // The controls that Tab stops at, from the last of the old ones on.
        QList<QWidget*> stops;
        // The focus chain is a ring, so the walk ends on coming back to EdtTemp, or after ten
        // stops, as many as are expected below. Hidden widgets are in the chain too, which is why
        // the save button is found while the chart is not shown.
        for (QWidget* next = form.EdtTemp->nextInFocusChain();
             next != form.EdtTemp && stops.size() < 10; next = next->nextInFocusChain()) {
            // Tests the Tab bit alone: widgets with StrongFocus contain it, while those that take
            // focus only by click are passed over.
            if ((next->focusPolicy() & Qt::TabFocus) != 0)
                stops << next;
        }
        QCOMPARE(stops, (QList<QWidget*>{form.BtnFind, form.ChkSkyglow, form.EdtSkyglowFolder,
                                         form.BtnSkyglowBrowse, form.BtnChart, form.BtnNightVision,
                                         form.BtnSite, form.ChkKeepReading, form.BtnNights,
                                         form.ChartPanel->BtnSavePicture}));
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestNight>(argc, argv);
}

#include "test_night.moc"
