// The window as one of several programs on one meter, through lumivar-cli
// share over TCP: the window set to an SQM-LE at the share's address and
// INDI's SQM driver (Debian's indi-bin) read one simulated SQM-LU at the same
// time; the window's readings when the share answers from the meter's last
// reply, and when an exchange with the meter fails and the share closes the
// window's connection.
#include "app/MainFm.h"
#include "platform/Conversions.h"
#include "tests/support/IndiServer.h"
#include "tests/support/ShareProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>

Q_DECLARE_METATYPE(sqmsim::Fault)

namespace {

sqmsim::MeterSettings meterValues(double brightness, double temperature, unsigned serial)
{
    sqmsim::MeterSettings settings;
    settings.Brightness = brightness;
    settings.Temperature = temperature;
    settings.Serial = serial;
    return settings;
}

TShareProgram startShare(const sqmsim::LuSimulator& meter, int maxAgeSeconds)
{
    return TShareProgram(std::make_unique<TChildProcess>(
        std::vector<std::string>{LUMIVAR_CLI_PATH, "share", meter.devicePath(), "--listen", "0",
                                 "--max-age", std::to_string(maxAgeSeconds)}));
}

// The window set to an SQM-LE at the share, saving its readings to the file.
std::unique_ptr<TMainForm> windowOn(const TShareProgram& share, const QString& readingsFile)
{
    auto form = std::make_unique<TMainForm>();
    form->show();
    form->CmbModel->setCurrentIndex(0);
    form->CmbModelChange();
    form->EdtIP->setText(QStringLiteral("127.0.0.1"));
    form->EdtPort->setText(QString::number(share.Port));
    form->EdtTimeout->setText(QStringLiteral("5"));
    form->ChkSaveReading->setChecked(true);
    form->EdtFileName->setText(readingsFile);
    return form;
}

// What the window shows of the meter: brightness, temperature, serial number.
QStringList shownValues(const TMainForm& form)
{
    return {form.EdtMag->text(), form.EdtTemp->text(), form.EdtSerial->text()};
}

QStringList valuesOf(const QString& brightness, const QString& temperature, const QString& serial)
{
    return {brightness, temperature + QStringLiteral(" \u00B0C"), serial};
}

// The readings of the readings file, each as the fields the meter gave:
// brightness, serial number, protocol, model, feature, temperature.
QList<QStringList> savedReadings(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines =
        QString::fromLatin1(in.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QList<QStringList> readings;
    for (const QString& line : lines.mid(1)) {
        QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() == 8)
            readings.append({fields[1], fields[3], fields[4], fields[5], fields[6], fields[7]});
        else
            readings.append({line});
    }
    return readings;
}

QStringList savedValues(const QString& brightness, const QString& temperature,
                        const QString& serial)
{
    return {brightness,
            serial,
            QStringLiteral("00000004"),
            QStringLiteral("00000003"),
            QStringLiteral("00000057"),
            temperature};
}

QString boxTexts(const QList<TSeenBox>& boxes)
{
    QStringList texts;
    for (const TSeenBox& box : boxes)
        texts << box.Text;
    return texts.join(QStringLiteral(" | "));
}

// Starts Read Every, runs Started after its first reading, and lets the
// timer tick every few milliseconds until the readings file holds Count
// readings; then Reset ends it. The ticks' readings run inside the wait, and
// the wait's check comes between them, so none runs when Reset comes. The
// status bar's note as it was before Reset, and the boxes it showed.
std::pair<QString, QList<TSeenBox>> readEveryUntil(TMainForm& form, const QString& readingsFile,
                                                   int count,
                                                   const std::function<void()>& started = {})
{
    QString note;
    const QList<TSeenBox> boxes = collectBoxes([&] {
        form.BtnTimer->click();
        if (!form.Timer->isActive())
            return;
        if (started)
            started();
        form.Timer->setInterval(20);
        QTRY_VERIFY_WITH_TIMEOUT(savedReadings(readingsFile).size() >= count, 30000);
        note = form.StatusNote->text();
        form.BtnReset->click();
    });
    return {note, boxes};
}

} // namespace

class TestSharedMeter : public QObject {
    Q_OBJECT

private slots:
    void windowAndIndiReadOneMeterAtOnce()
    {
        if (const std::string missing = TIndiSqmDriver::missing(); !missing.empty())
            QSKIP(missing.c_str());
        sqmsim::LuSimulator meter(meterValues(19.84, -3.5, 4321));
        TShareProgram share = startShare(meter, 1);
        TIndiSqmDriver indi;
        indi.connectTcp("127.0.0.1", share.Port);

        const std::string brightness = "SQM.SKY_QUALITY.SKY_BRIGHTNESS";
        const std::string temperature = "SQM.SKY_QUALITY.SKY_TEMPERATURE";
        const std::string serial = "SQM.Unit Info.UNIT_SERIAL";
        const std::string polled = "SQM.SKY_QUALITY._TS";
        std::map<std::string, std::string> shown;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shown = indi.properties({brightness, temperature, serial, polled})).size() == 4,
            30000);
        const std::string polledBefore = shown[polled];

        // The window reads while the driver polls.
        const TempDir folder;
        const QString readingsFile = QString::fromStdString(folder.file("readings.txt"));
        auto form = windowOn(share, readingsFile);
        QList<TSeenBox> boxes = collectBoxes([&] { form->BtnRead->click(); });
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
        QCOMPARE(shownValues(*form), valuesOf(QStringLiteral("19.84"), QStringLiteral("-3.5"),
                                              QStringLiteral("00004321")));
        boxes = readEveryUntil(*form, readingsFile, 5).second;
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
        // (The ticks of one step of the wait all read before its check.)
        const QList<QStringList> saved = savedReadings(readingsFile);
        QVERIFY(saved.size() >= 5);
        QCOMPARE(saved, QList<QStringList>(saved.size(), savedValues(QStringLiteral("19.84"),
                                                                     QStringLiteral("-3.5"),
                                                                     QStringLiteral("00004321"))));

        // The driver polled on meanwhile, and shows what the meter was given.
        QTRY_VERIFY_WITH_TIMEOUT((shown = indi.properties({brightness, temperature, serial, polled,
                                                           "SQM.CONNECTION.CONNECT"}))[polled] !=
                                     polledBefore,
                                 30000);
        QCOMPARE(shown["SQM.CONNECTION.CONNECT"], std::string("On"));
        // The driver keeps the brightness as a float: 19.840000152587890625.
        QVERIFY2(std::abs(strToFloat(shown[brightness]) - 19.84) < 1e-5, shown[brightness].c_str());
        QCOMPARE(strToFloat(shown[temperature]), -3.5);
        QCOMPARE(shown[serial], std::string("4321"));

        // Every request of both was one the share knows, and the meter
        // answered each exchange.
        const std::string log = share.Process->err();
        QVERIFY2(log.find("unknown request") == std::string::npos, log.c_str());
        QVERIFY2(log.find("did not answer") == std::string::npos, log.c_str());
        QCOMPARE(share.stop(), 0);
    }

    void answersFromTheSharesMemoryShowTheMetersLastReply()
    {
        sqmsim::LuSimulator meter(meterValues(19.84, -3.5, 4321));
        TShareProgram share = startShare(meter, 3600);
        const TempDir folder;
        const QString readingsFile = QString::fromStdString(folder.file("readings.txt"));
        auto form = windowOn(share, readingsFile);
        QList<TSeenBox> boxes = collectBoxes([&] { form->BtnRead->click(); });
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));

        // The meter's sky changes, and the share answers from the meter's
        // last replies, as it may within --max-age.
        meter.setSettings(meterValues(17.02, 8.25, 4321));
        boxes = collectBoxes([&] { form->BtnRead->click(); });
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
        QCOMPARE(shownValues(*form), valuesOf(QStringLiteral("19.84"), QStringLiteral("-3.5"),
                                              QStringLiteral("00004321")));
        boxes = readEveryUntil(*form, readingsFile, 4).second;
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
        const QList<QStringList> saved = savedReadings(readingsFile);
        QCOMPARE(saved, QList<QStringList>(saved.size(), savedValues(QStringLiteral("19.84"),
                                                                     QStringLiteral("-3.5"),
                                                                     QStringLiteral("00004321"))));
        // One exchange with the meter of each request served them all.
        QCOMPARE(meter.received(), std::string("ixrx"));
        QCOMPARE(share.stop(), 0);
    }

    void failedExchangeClosesTheWindowsConnection_data()
    {
        QTest::addColumn<sqmsim::Fault>("fault");
        QTest::addColumn<bool>("timed");
        QTest::newRow("half a line, Read Now") << sqmsim::Fault::HalfLine << false;
        QTest::newRow("a line end alone, Read Now") << sqmsim::Fault::BareLineEnd << false;
        QTest::newRow("half a line, Read Every") << sqmsim::Fault::HalfLine << true;
    }

    void failedExchangeClosesTheWindowsConnection()
    {
        QFETCH(sqmsim::Fault, fault);
        QFETCH(bool, timed);
        sqmsim::MeterSettings faulty = meterValues(19.84, -3.5, 4321);
        faulty.ActiveFault = fault;
        faulty.FaultRequest = "rx";
        faulty.FaultCount = 1;
        // Read Now meets the fault at the share's first exchange of "rx";
        // Read Every, whose start has read, at a tick, and so only when the
        // share asks the meter every time.
        sqmsim::LuSimulator meter(timed ? meterValues(19.84, -3.5, 4321) : faulty);
        TShareProgram share = startShare(meter, timed ? 0 : 10);
        const TempDir folder;
        const QString readingsFile = QString::fromStdString(folder.file("readings.txt"));
        auto form = windowOn(share, readingsFile);
        const QString closed = QStringLiteral("Connection Closed Gracefully.");

        if (timed) {
            form->ChkKeepReading->setChecked(true);
            const auto [note, boxes] =
                readEveryUntil(*form, readingsFile, 3, [&] { meter.setSettings(faulty); });
            QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
            QVERIFY2(note.startsWith(QStringLiteral("The reading at ")) &&
                         note.endsWith(QStringLiteral(" failed: ") + closed),
                     qPrintable(note));
        } else {
            QList<TSeenBox> boxes = collectBoxes([&] { form->BtnRead->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].Text, closed);
            // The unit information came before the failure, and shows.
            QCOMPARE(shownValues(*form),
                     QStringList({QStringLiteral("<none>"), QStringLiteral("<none>"),
                                  QStringLiteral("00004321")}));
            QVERIFY(savedReadings(readingsFile).isEmpty());
            // The next reading asks the meter again, which answers.
            boxes = collectBoxes([&] { form->BtnRead->click(); });
            QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts(boxes)));
            QCOMPARE(shownValues(*form), valuesOf(QStringLiteral("19.84"), QStringLiteral("-3.5"),
                                                  QStringLiteral("00004321")));
        }
        const QList<QStringList> saved = savedReadings(readingsFile);
        QVERIFY(!saved.isEmpty());
        QCOMPARE(saved, QList<QStringList>(saved.size(), savedValues(QStringLiteral("19.84"),
                                                                     QStringLiteral("-3.5"),
                                                                     QStringLiteral("00004321"))));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(!form->Timer->isActive());
        const std::string log = share.Process->err();
        QVERIFY2(log.find("The meter did not answer \"rx\"") != std::string::npos, log.c_str());
        QCOMPARE(share.stop(), 0);
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestSharedMeter>(argc, argv);
}

#include "test_sharedmeter.moc"
