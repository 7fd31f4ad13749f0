#include "app/MainFm.h"
#include "app/UpDown.h"
#include "meters/Dm_SQMLE.h"
#include "meters/Dm_SQMLUR.h"
#include "platform/DateTime.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

const QString None = QStringLiteral("<none>");

QStringList resultTexts(const TMainForm& form)
{
    return {form.EdtModel->text(),   form.EdtSerial->text(),   form.EdtProtocol->text(),
            form.EdtFeature->text(), form.EdtMag->text(),      form.EdtNELM->text(),
            form.EdtTemp->text(),    form.EdtTimestamp->text()};
}

QList<QWidget*> panelControls(const TMainForm& form)
{
    QList<QWidget*> controls =
        form.ControlPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    controls += form.StoragePanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return controls;
}

sqmsim::MeterSettings coldNight()
{
    sqmsim::MeterSettings settings;
    settings.Brightness = 21.5;
    settings.Temperature = -3.5;
    return settings;
}

// A window shown once, so that its settings (from an empty settings folder)
// are in place, set for the Ethernet meter at the simulator.
std::unique_ptr<TMainForm> windowFor(const sqmsim::LeSimulator& meter)
{
    auto form = std::make_unique<TMainForm>();
    form->show();
    form->CmbModel->setCurrentIndex(0);
    form->CmbModelChange();
    form->EdtIP->setText(QStringLiteral("127.0.0.1"));
    form->EdtPort->setText(QString::number(meter.tcpPort()));
    form->EdtTimeout->setText(QStringLiteral("1"));
    return form;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void rightAfterConstruction()
    {
        TMainForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Lumivar"));
        QCOMPARE(resultTexts(form), QStringList(8, None));
        QCOMPARE(form.CmbModel->count(), 3);
        QCOMPARE(form.CmbModel->itemText(0), QStringLiteral("LE (Ethernet)"));
        QCOMPARE(form.CmbModel->itemText(1), QStringLiteral("LR (RS-232)"));
        QCOMPARE(form.CmbModel->itemText(2), QStringLiteral("LU (USB)"));
        QCOMPARE(form.CmbModel->currentIndex(), -1);
        QVERIFY(form.CmbComPort->count() >= 16);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(form.CmbComPort->itemText(i), QStringLiteral("COM%1").arg(i + 1));
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("15"));
        QCOMPARE(form.EdtTimeout->text(), QStringLiteral("1"));
        QVERIFY(!form.Timer->isActive());
        QVERIFY(!form.Meter);
        QCOMPARE(form.BaudRate, 0);
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusVersion"))->text(),
                 QStringLiteral("Version 1.3.2.0"));

        // Every control can be found by its name.
        for (const char* name :
             {"CmbModel",   "EdtIP",          "EdtPort",      "CmbComPort", "BtnRead",
              "BtnReset",   "BtnTimer",       "EdtTimer",     "SpnTimer",   "EdtTimeout",
              "SpnTimeout", "ChkSaveReading", "EdtFileName",  "BtnBrowse",  "EdtMag",
              "EdtNELM",    "EdtTimestamp",   "EdtModel",     "EdtSerial",  "EdtProtocol",
              "EdtFeature", "EdtTemp",        "LblHyperlink", "Timer",      "SaveDialog"})
            QVERIFY2(form.findChild<QObject*>(QString::fromLatin1(name)) != nullptr, name);
    }

    void layoutAndResizeRule()
    {
        TMainForm form;
        form.show();
        QCOMPARE(form.size(), QSize(528, 524));
        QCOMPARE(form.ControlPanel->geometry(), QRect(0, 0, 528, 113));
        QCOMPARE(form.StoragePanel->geometry(), QRect(0, 113, 528, 72));
        QCOMPARE(form.ReadingPanel->height(), 320);
        QCOMPARE(form.StatusBar->height(), 19);
        QCOMPARE(form.BtnRead->geometry(), QRect(12, 75, 75, 25));
        QCOMPARE(form.EdtTimestamp->geometry(), QRect(12, 98, 371, 41));
        QCOMPARE(form.EdtMag->font().pixelSize(), 27);
        QVERIFY(form.EdtMag->font().bold());
        QVERIFY(form.EdtMag->isReadOnly());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

        form.resize(528, 624);
        QTRY_COMPARE(form.ReadingPanel->height(), 420);
        QCOMPARE(form.ControlPanel->height(), 113);
        QCOMPARE(form.StoragePanel->height(), 72);
    }

    void modelRule_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("ethernet");
        QTest::addColumn<bool>("serial");
        QTest::newRow("LE") << 0 << true << false;
        QTest::newRow("LR") << 1 << false << true;
        QTest::newRow("LU") << 2 << false << true;
        QTest::newRow("none") << -1 << false << false;
    }

    void modelRule()
    {
        QFETCH(int, model);
        QFETCH(bool, ethernet);
        QFETCH(bool, serial);
        TMainForm form;
        form.BtnTimer->setEnabled(false);
        form.CmbModel->setCurrentIndex(model);
        form.CmbModelChange();
        for (QWidget* control :
             std::initializer_list<QWidget*>{form.EdtIP, form.LblIP, form.EdtPort, form.LblPort,
                                             form.EdtTimeout, form.SpnTimeout, form.LblTimeout})
            QCOMPARE(control->isEnabled(), ethernet);
        QCOMPARE(form.CmbComPort->isEnabled(), serial);
        QCOMPARE(form.LblComPort->isEnabled(), serial);
        // Nothing else is touched.
        QVERIFY(form.BtnRead->isEnabled());
        QVERIFY(!form.BtnTimer->isEnabled());
        QVERIFY(form.EdtTimer->isEnabled());
        QVERIFY(form.CmbModel->isEnabled());
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("message");
        const QString ip = QStringLiteral("A non-blank IP Address must be entered.");
        const QString port = QStringLiteral("Port must be between 1 and 65535 inclusively.");
        const QString timeout = QStringLiteral("Timeout must be between 1 and 30 inclusively.");
        QTest::newRow("empty address") << ""
                                       << "10001"
                                       << "5" << ip;
        QTest::newRow("(null)") << "(null)"
                                << "10001"
                                << "5" << ip;
        QTest::newRow("address before port") << ""
                                             << "abc"
                                             << "0" << ip;
        QTest::newRow("port 0") << "host"
                                << "0"
                                << "5" << port;
        QTest::newRow("port 65536") << "host"
                                    << "65536"
                                    << "5" << port;
        QTest::newRow("port abc") << "host"
                                  << "abc"
                                  << "5" << port;
        QTest::newRow("port empty") << "host"
                                    << ""
                                    << "5" << port;
        QTest::newRow("port before timeout") << "host"
                                             << "0"
                                             << "0" << port;
        QTest::newRow("timeout 0") << "host"
                                   << "1"
                                   << "0" << timeout;
        QTest::newRow("timeout 31") << "host"
                                    << "65535"
                                    << "31" << timeout;
        QTest::newRow("timeout text") << "host"
                                      << "65535"
                                      << "ten" << timeout;
    }

    void refusedInputs()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, timeout);
        QFETCH(QString, message);
        for (QPushButton* TMainForm::*button : {&TMainForm::BtnRead, &TMainForm::BtnTimer}) {
            TMainForm form;
            form.CmbModel->setCurrentIndex(0);
            form.CmbModelChange();
            form.Meter = std::make_unique<TDmSQMLE>();
            form.EdtMag->setText(QStringLiteral("18.25"));
            form.EdtIP->setText(address);
            form.EdtPort->setText(port);
            form.EdtTimeout->setText(timeout);

            const auto boxes = collectBoxes([&] { (form.*button)->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].Text, message);
            QCOMPARE(boxes[0].Title, QStringLiteral("Orvanto"));
            QCOMPARE(boxes[0].Icon, QMessageBox::NoIcon);
            QVERIFY(!form.Meter);
            QCOMPARE(form.EdtMag->text(), QStringLiteral("18.25"));
            QVERIFY(form.BtnTimer->isEnabled());
            QVERIFY(form.BtnRead->isEnabled());
        }
    }

    void acceptedInputs()
    {
        TMainForm form;
        form.CmbModel->setCurrentIndex(0);
        struct Case {
            const char* address;
            const char* port;
            const char* timeout;
            int timeoutMs;
        };
        for (const Case& c : {Case{"(NULL)", "1", "30", 30000}, Case{" ", "65535", "1", 1000},
                              Case{"meter.local", " $FF", "0x0A", 10000}}) {
            form.EdtIP->setText(QString::fromLatin1(c.address));
            form.EdtPort->setText(QString::fromLatin1(c.port));
            form.EdtTimeout->setText(QString::fromLatin1(c.timeout));
            QVERIFY(form.PrepareMeter());
            auto* meter = dynamic_cast<TDmSQMLE*>(form.Meter.get());
            QVERIFY(meter != nullptr);
            QCOMPARE(QString::fromStdString(meter->Host), QString::fromLatin1(c.address));
            QCOMPARE(meter->TimeoutMs, c.timeoutMs);
        }
        QCOMPARE(dynamic_cast<TDmSQMLE*>(form.Meter.get())->TcpPort, 255);

        // The serial models check nothing and take the COM port as it is.
        form.CmbModel->setCurrentIndex(2);
        form.EdtIP->clear();
        form.EdtPort->setText(QStringLiteral("abc"));
        form.CmbComPort->setCurrentIndex(-1);
        form.BaudRate = 9600;
        QVERIFY(form.PrepareMeter());
        auto* serial = dynamic_cast<TDmSQMLUR*>(form.Meter.get());
        QVERIFY(serial != nullptr);
        QCOMPARE(QString::fromStdString(serial->GetPort()), QString());
        QCOMPARE(serial->GetRate(), 9600);
        form.CmbModel->setCurrentIndex(1);
        form.CmbComPort->setCurrentIndex(2);
        QVERIFY(form.PrepareMeter());
        QCOMPARE(QString::fromStdString(dynamic_cast<TDmSQMLUR*>(form.Meter.get())->GetPort()),
                 QStringLiteral("COM3"));
    }

    void noModelSelected()
    {
        TMainForm form;
        form.EdtMag->setText(QStringLiteral("18.25"));
        for (QPushButton* button : {form.BtnRead, form.BtnTimer}) {
            const auto boxes = collectBoxes([&] { button->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].Text, QStringLiteral("No Model is selected."));
            QCOMPARE(boxes[0].Title, QStringLiteral("Orvanto"));
            QCOMPARE(boxes[0].Icon, QMessageBox::Critical);
            QVERIFY(!form.Meter);
            QCOMPARE(form.EdtMag->text(), QStringLiteral("18.25"));
        }
        QVERIFY_THROWS_EXCEPTION(Exception, form.PrepareMeter());
    }

    void applicationErrorText()
    {
        QCOMPARE(ApplicationErrorText(QStringLiteral("No Model is selected")),
                 QStringLiteral("No Model is selected."));
        QCOMPARE(ApplicationErrorText(QStringLiteral("Stop!")), QStringLiteral("Stop!"));
        QCOMPARE(ApplicationErrorText(QStringLiteral("Done.")), QStringLiteral("Done."));
        QCOMPARE(ApplicationErrorText(QStringLiteral("Code 42")), QStringLiteral("Code 42."));
        QCOMPARE(ApplicationErrorText(QStringLiteral("a\r\n")), QStringLiteral("a\r\n"));
        QCOMPARE(ApplicationErrorText(QString()), QString());
    }

    void readingFromTheEthernetMeter()
    {
        sqmsim::LeSimulator meter(coldNight());
        auto form = windowFor(meter);
        const TDateTime before = currentDateTime();
        const auto boxes = collectBoxes([&] { form->BtnRead->click(); });
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QCOMPARE(form->EdtModel->text(), QStringLiteral("00000003"));
        QCOMPARE(form->EdtSerial->text(), QStringLiteral("00003911"));
        QCOMPARE(form->EdtProtocol->text(), QStringLiteral("00000004"));
        QCOMPARE(form->EdtFeature->text(), QStringLiteral("00000057"));
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QCOMPARE(form->EdtNELM->text(), QStringLiteral("6.4"));
        QCOMPARE(form->EdtTemp->text(), QString::fromUtf8("-3.5 \u00B0C"));
        const QString timestamp = form->EdtTimestamp->text();
        QVERIFY(timestamp == QString::fromStdString(dateTimeToText(form->Meter->GetTimestamp())));
        QVERIFY(form->Meter->GetTimestamp() >= before);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form->BtnTimer->isEnabled());
        QCOMPARE(meter.received(), std::string("ixrx"));
    }

    void readingFromTheUsbMeter()
    {
        sqmsim::MeterSettings settings = coldNight();
        settings.Temperature = 22;
        settings.Brightness = 18.0;
        sqmsim::LuSimulator meter(settings);
        TMainForm form;
        form.show();
        QCOMPARE(form.BaudRate, 115200);
        form.CmbComPort->addItem(QString::fromStdString(meter.devicePath()));
        form.CmbComPort->setCurrentIndex(form.CmbComPort->count() - 1);
        form.CmbModel->setCurrentIndex(2);
        form.CmbModelChange();
        const auto boxes = collectBoxes([&] { form.BtnRead->click(); });
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QCOMPARE(form.EdtMag->text(), QStringLiteral("18.00"));
        QCOMPARE(form.EdtNELM->text(), QStringLiteral("4.0"));
        QCOMPARE(form.EdtTemp->text(), QString::fromUtf8("22 \u00B0C"));
        QCOMPARE(form.EdtSerial->text(), QStringLiteral("00003911"));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form.BtnTimer->isEnabled());
    }

    void failingReadings_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("only");
        QTest::addColumn<QString>("brightnessText");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unitShown");
        QTest::newRow("refused") << ""
                                 << ""
                                 << ""
                                 << "refused" << false;
        QTest::newRow("silent on rx") << "silence"
                                      << "rx"
                                      << ""
                                      << "Sky Quality Meter communication error: SQM did not "
                                         "return the requested reading.\nPlease verify that the IP "
                                         "address and port number are correct; try increasing "
                                         "the time out value."
                                      << true;
        QTest::newRow("not a number") << ""
                                      << ""
                                      << "ab.cde"
                                      << "The reading returned from the SQM is not valid." << true;
    }

    void failingReadings()
    {
        QFETCH(QString, fault);
        QFETCH(QString, only);
        QFETCH(QString, brightnessText);
        QFETCH(QString, message);
        QFETCH(bool, unitShown);

        sqmsim::MeterSettings settings = coldNight();
        if (!fault.isEmpty())
            settings.ActiveFault = *sqmsim::faultFromName(fault.toStdString());
        settings.FaultRequest = only.toStdString();
        if (!brightnessText.isEmpty())
            settings.BrightnessText = brightnessText.toStdString();
        sqmsim::LeSimulator meter(settings);
        auto form = windowFor(meter);
        TempDir folder;
        form->ChkSaveReading->setChecked(true);
        form->EdtFileName->setText(QString::fromStdString(folder.file("readings.txt")));
        if (message == QLatin1String("refused")) {
            const unsigned short closedPort = [] {
                sqmsim::LeSimulator gone;
                return gone.tcpPort();
            }();
            form->EdtPort->setText(QString::number(closedPort));
            message = QStringLiteral(
                "Sky Quality Meter communication error: Could not connect with SQM-LE.\nPlease "
                "verify that the IP address and port number are correct; the meter may be "
                "connected to another user.");
        }

        const auto boxes = collectBoxes([&] { form->BtnRead->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, message);
        QCOMPARE(boxes[0].Icon, QMessageBox::NoIcon);
        QCOMPARE(form->EdtModel->text() != None, unitShown);
        QCOMPARE(form->EdtSerial->text() != None, unitShown);
        for (QLineEdit* field : {form->EdtMag, form->EdtNELM, form->EdtTemp, form->EdtTimestamp})
            QCOMPARE(field->text(), None);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form->BtnTimer->isEnabled());
        QVERIFY(form->Meter);
        QVERIFY(!QFile::exists(form->EdtFileName->text()));
    }

    void continuousReading()
    {
        sqmsim::LeSimulator meter(coldNight());
        auto form = windowFor(meter);
        const auto boxes = collectBoxes([&] { form->BtnTimer->click(); });
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QVERIFY(form->Timer->isActive());
        QCOMPARE(form->Timer->interval(), 15 * 60000);
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        for (QWidget* control : panelControls(*form))
            QCOMPARE(control->isEnabled(), control == form->BtnReset);

        // A tick renews the fields with the same meter object.
        const TDmSQMBase* started = form->Meter.get();
        sqmsim::MeterSettings brighter = coldNight();
        brighter.Brightness = 19.84;
        meter.setSettings(brighter);
        QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
        QCOMPARE(form->EdtMag->text(), QStringLiteral("19.84"));
        QCOMPARE(form->EdtNELM->text(), QStringLiteral("5.4"));
        QCOMPARE(form->Meter.get(), started);
        QVERIFY(form->Timer->isActive());

        // A failing tick ends it with the error's own message and unlocks
        // the controls, then applies the model rule: the COM port of an
        // Ethernet meter stays locked.
        brighter.BrightnessText = "ab.cde";
        meter.setSettings(brighter);
        const auto failed = collectBoxes([&] { form->TimerTimer(); });
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].Text, QStringLiteral("'ab.cde' is not a valid floating point value"));
        QVERIFY(!form->Timer->isActive());
        for (QWidget* control : panelControls(*form)) {
            const bool serialOnly = control == form->CmbComPort || control == form->LblComPort;
            QVERIFY2(control->isEnabled() != serialOnly, qPrintable(control->objectName()));
        }
        QCOMPARE(form->EdtMag->text(), None);
        QVERIFY(form->StatusNote->text().isEmpty());
    }

    void keepReadingAfterAFailure()
    {
        sqmsim::LeSimulator meter(coldNight());
        {
            auto form = windowFor(meter);
            QVERIFY(!form->ChkKeepReading->isChecked());
            form->ChkKeepReading->setChecked(true);
            QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
            QVERIFY(form->Timer->isActive());

            // A failed tick is told in the status bar, with its time; Read
            // Every goes on, the inputs stay locked, the meter is let go.
            sqmsim::MeterSettings broken = coldNight();
            broken.BrightnessText = "ab.cde";
            meter.setSettings(broken);
            QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
            QVERIFY(form->Timer->isActive());
            const QString note = form->StatusNote->text();
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^The reading at \\d\\d:\\d\\d:\\d\\d failed: "
                                        "'ab\\.cde' is not a valid floating point value$"))
                         .match(note)
                         .hasMatch(),
                     qPrintable(note));
            QCOMPARE(form->StatusNote->toolTip(), note);
            QVERIFY(form->StatusActivity->text().startsWith(QStringLiteral("Next reading at ")));
            for (QWidget* control : panelControls(*form))
                QCOMPARE(control->isEnabled(), control == form->BtnReset);
            QCOMPARE(form->EdtMag->text(), None);
            QTRY_COMPARE(meter.closedConnections(), meter.connections());

            // The next tick reads again; the note of the failure stays until
            // Reset.
            meter.setSettings(coldNight());
            QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
            QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
            QCOMPARE(form->StatusNote->text(), note);
            form->BtnReset->click();
            QVERIFY(form->StatusNote->text().isEmpty());
            form->close();
        }
        QVERIFY(readWholeFile(SettingsFileName()).find("KeepReading=1") != std::string::npos);
        {
            TMainForm again;
            again.show();
            QVERIFY(again.ChkKeepReading->isChecked());
        }
        // The tests after this one start from no settings.
        std::filesystem::remove(SettingsFileName());
    }

    void keepReadingNotesAMessageOfSeveralLinesOnOne()
    {
        sqmsim::LeSimulator meter(coldNight());
        auto form = windowFor(meter);
        form->ChkKeepReading->setChecked(true);
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        sqmsim::MeterSettings broken = coldNight();
        broken.ActiveFault = sqmsim::Fault::BareLineEnd;
        meter.setSettings(broken);
        QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());

        // The status bar has room for one line: there the message's lines
        // follow each other; the tooltip holds them as they are.
        const QString message = QStringLiteral("Sky Quality Meter communication error: SQM-LE did "
                                               "not return the requested reading.\nPlease try "
                                               "again later.");
        const QString note = form->StatusNote->text();
        QVERIFY2(note.endsWith(QStringLiteral(" failed: ") +
                               QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))),
                 qPrintable(note));
        QVERIFY(!note.contains(QLatin1Char('\n')));
        QCOMPARE(form->StatusNote->toolTip(), note.left(note.indexOf(QStringLiteral(" failed: "))) +
                                                  QStringLiteral(" failed: ") + message);
        form->BtnReset->click();
    }

    void continuousReadingWithTheTypedPeriod()
    {
        sqmsim::LeSimulator meter(coldNight());
        auto form = windowFor(meter);
        form->EdtTimer->setText(QStringLiteral("7"));
        collectBoxes([&] { form->BtnTimer->click(); });
        QCOMPARE(form->Timer->interval(), 7 * 60000);
        form->BtnResetClick();

        // A period that was never checked: out of range is held within it,
        // text that is no number ends the start after the first reading.
        form->EdtTimer->setText(QStringLiteral("90"));
        collectBoxes([&] { form->BtnTimer->click(); });
        QCOMPARE(form->Timer->interval(), 60 * 60000);
        QCOMPARE(form->EdtTimer->text(), QStringLiteral("60"));
        form->BtnResetClick();

        form->EdtTimer->setText(QStringLiteral("soon"));
        const auto boxes = collectBoxes([&] { form->BtnTimer->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, QStringLiteral("Minutes must be between 5 and 60."));
        QVERIFY(!form->Timer->isActive());
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QVERIFY(!form->BtnTimer->isEnabled());
        QVERIFY(form->BtnReset->isEnabled());
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(form->EdtIP->isEnabled());
    }

    void failedFirstReadingAndReset()
    {
        sqmsim::MeterSettings settings = coldNight();
        settings.ActiveFault = sqmsim::Fault::BareLineEnd;
        sqmsim::LeSimulator meter(settings);
        auto form = windowFor(meter);
        const auto boxes = collectBoxes([&] { form->BtnTimer->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, QStringLiteral("Sky Quality Meter communication error: SQM-LE did "
                                               "not return the requested reading.\nPlease try "
                                               "again later."));
        QVERIFY(!form->Timer->isActive());
        QVERIFY(!form->BtnTimer->isEnabled());
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(form->BtnReset->isEnabled());
        QVERIFY(form->EdtIP->isEnabled());

        QVERIFY(collectBoxes([&] { form->BtnReset->click(); }).isEmpty());
        QVERIFY(form->BtnTimer->isEnabled());
    }

    void resetDuringContinuousReading()
    {
        sqmsim::LeSimulator meter(coldNight());
        auto form = windowFor(meter);
        collectBoxes([&] { form->BtnTimer->click(); });
        QVERIFY(form->Timer->isActive());
        QVERIFY(collectBoxes([&] { form->BtnReset->click(); }).isEmpty());
        QVERIFY(!form->Timer->isActive());
        QCOMPARE(resultTexts(*form), QStringList(8, None));
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(form->BtnTimer->isEnabled());
        QVERIFY(form->EdtIP->isEnabled());
        QVERIFY(!form->CmbComPort->isEnabled()); // the model rule again
        QVERIFY(form->Meter);                    // disconnected, not deleted
    }

    void resetBeforeAnyReading()
    {
        TMainForm form;
        form.EdtMag->setText(QStringLiteral("18.25"));
        QVERIFY(collectBoxes([&] { form.BtnReset->click(); }).isEmpty());
        QCOMPARE(form.EdtMag->text(), None);
        QVERIFY(!form.Meter);
    }

    void exitChecks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("period 70") << "EdtTimer"
                                   << "70"
                                   << "60";
        QTest::newRow("period 2") << "EdtTimer"
                                  << "2"
                                  << "5";
        QTest::newRow("period abc") << "EdtTimer"
                                    << "abc"
                                    << "5";
        QTest::newRow("period 7") << "EdtTimer"
                                  << "7"
                                  << "7";
        QTest::newRow("period hex") << "EdtTimer"
                                    << "$0A"
                                    << "10";
        QTest::newRow("timeout 0") << "EdtTimeout"
                                   << "0"
                                   << "1";
        QTest::newRow("timeout 45") << "EdtTimeout"
                                    << "45"
                                    << "30";
        QTest::newRow("timeout empty") << "EdtTimeout"
                                       << ""
                                       << "1";
        QTest::newRow("timeout huge") << "EdtTimeout"
                                      << "99999999999"
                                      << "1";
    }

    void exitChecks()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        TMainForm form;
        form.show();
        form.CmbModel->setCurrentIndex(0);
        form.CmbModelChange();
        auto* edit = form.findChild<QLineEdit*>(field);
        QVERIFY(edit != nullptr);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->setText(typed);
        // Leaving the field runs its exit check.
        form.BtnRead->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(edit->text(), shown);
    }

    void upDownArrows()
    {
        TMainForm form;
        form.EdtTimer->setText(QStringLiteral("7"));
        form.SpnTimer->Step(1);
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("12"));
        form.EdtTimer->setText(QStringLiteral("58"));
        form.SpnTimer->Step(1);
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("60"));
        form.SpnTimer->Step(-20);
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("5"));
        form.EdtTimeout->setText(QStringLiteral("x"));
        QTest::keyClick(form.EdtTimeout, Qt::Key_Up);
        QCOMPARE(form.EdtTimeout->text(), QStringLiteral("2"));
    }

    void hyperlink()
    {
        TMainForm form;
        QVERIFY(form.LblHyperlink->text().startsWith(QStringLiteral("https://")));
        form.LblHyperlink->setText(QString());
        const auto boxes = collectBoxes([&] { form.LblHyperlinkClick(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, QStringLiteral("Your browser could not be opened."));
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestMainWindow>(argc, argv);
}

#include "test_mainwindow.moc"
