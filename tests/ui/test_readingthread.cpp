// Readings on a worker thread: the window stays alive during them, Reset and
// closing cancel them, and continuous reading keeps its rhythm. Against the
// simulator and, where the test must stop a reading at a chosen step, a
// stand-in meter.
#include "app/MainFm.h"
#include "platform/Cancel.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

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
    controls << form.BtnSite;
    return controls;
}

std::unique_ptr<TMainForm> windowFor(const sqmsim::LeSimulator& meter, int timeoutSeconds = 30)
{
    auto form = std::make_unique<TMainForm>();
    form->show();
    form->CmbModel->setCurrentIndex(0);
    form->CmbModelChange();
    form->EdtIP->setText(QStringLiteral("127.0.0.1"));
    form->EdtPort->setText(QString::number(meter.tcpPort()));
    form->EdtTimeout->setText(QString::number(timeoutSeconds));
    return form;
}

sqmsim::MeterSettings slowMeter(int delayMs)
{
    sqmsim::MeterSettings settings;
    settings.DelayMs = delayMs;
    return settings;
}

// Runs action once on the user-interface thread, from the event loop, as
// soon as condition holds: inside the local event loop of a reading, for
// instance. The watch ends with the returned object, so it never outlives
// what the condition looks at.
std::unique_ptr<QTimer> whenTrue(const std::function<bool()>& condition,
                                 const std::function<void()>& action)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(2);
    QTimer* const timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [timer, condition, action] {
        if (!condition())
            return;
        timer->stop();
        action();
    });
    timer->start();
    return poll;
}

// How many times the meter was asked for a reading.
int readingRequests(const sqmsim::LeSimulator& meter)
{
    const std::string received = meter.received();
    int count = 0;
    for (std::size_t at = received.find("rx"); at != std::string::npos;
         at = received.find("rx", at + 2))
        ++count;
    return count;
}

// A meter that holds the reading inside ReadUnitData until the test lets it
// go (or cancels it), and records what the test wants to see from another
// thread.
class TGateMeter : public TDmSQMBase {
public:
    void Connect() override { Connected = true; }
    void Disconnect() override { Connected = false; }
    void ReadUnitInfo() override { UnitInfo = "i,00000004,00000003,00000057,00003911"; }
    void ReadUnitData() override
    {
        Entered = true;
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Released || CancelCame; });
        if (CancelCame)
            throw ECancelled();
        UnitData = "r, 19.84m,0000022921Hz,0000000020c,0000000.000s, 022.0C";
        StampReading();
    }
    void Cancel() override
    {
        const std::lock_guard lock(Mutex);
        CancelCame = true;
        Changed.notify_all();
    }
    void release()
    {
        const std::lock_guard lock(Mutex);
        Released = true;
        Changed.notify_all();
    }

    std::atomic<bool> Connected{false};
    std::atomic<bool> Entered{false};

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Released = false;
    bool CancelCame = false;
};

// The text each paint of a field showed.
class TPaintedTexts : public QObject {
public:
    explicit TPaintedTexts(QLineEdit* field)
        : Field(field)
    {
        field->installEventFilter(this);
    }
    QStringList Texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Field && event->type() == QEvent::Paint)
            Texts << Field->text();
        return false;
    }

private:
    QLineEdit* Field;
};

} // namespace

class TestReadingThread : public QObject {
    Q_OBJECT

private slots:
    void windowStaysAliveDuringAReading()
    {
        sqmsim::LeSimulator meter(slowMeter(3000));
        auto form = windowFor(meter, 10);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->EdtMag->setText(QStringLiteral("18.25"));
        TPaintedTexts painted(form->EdtMag);

        int ticks = 0;
        QTimer heartbeat;
        heartbeat.setInterval(20);
        connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start();

        QStringList fieldsDuring;
        QString activityDuring;
        QString paintedDuring;
        bool cursorDuring = false;
        QStringList enabledDuring;
        const auto inspect =
            whenTrue([&] { return meter.received() == "ix"; },
                     [&] {
                         fieldsDuring = resultTexts(*form);
                         activityDuring = form->StatusActivity->text();
                         paintedDuring = painted.Texts.value(painted.Texts.size() - 1);
                         cursorDuring =
                             QGuiApplication::overrideCursor() != nullptr &&
                             QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
                         for (QWidget* control : panelControls(*form)) {
                             if (control->isEnabled())
                                 enabledDuring << control->objectName();
                         }
                     });
        const auto boxes = collectBoxes([&] { form->BtnRead->click(); });
        heartbeat.stop();

        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QCOMPARE(fieldsDuring, QStringList(8, None));
        QCOMPARE(paintedDuring, None);
        QCOMPARE(activityDuring, QStringLiteral("Reading\u2026"));
        QVERIFY(cursorDuring);
        QCOMPARE(enabledDuring, QStringList{QStringLiteral("BtnReset")});
        // Six seconds of waiting for the meter: the timer went on firing.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

        // Afterwards the window is as a reading has always left it.
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QCOMPARE(form->StatusActivity->text(), QString());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form->BtnTimer->isEnabled());
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(form->EdtIP->isEnabled());
        QVERIFY(!form->CmbComPort->isEnabled());
    }

    void resetCancelsTheReading_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("Read Now") << "BtnRead";
        QTest::newRow("first reading of Read Every") << "BtnTimer";
        QTest::newRow("timed reading") << "Timer";
    }

    void resetCancelsTheReading()
    {
        QFETCH(QString, start);
        // A reply that would come only after the test's patience: only the
        // cancel can end the reading in time.
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        if (start == QLatin1String("Timer")) {
            QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
            QVERIFY(form->Timer->isActive());
        }
        const int before = meter.connections();
        meter.setSettings(slowMeter(60000));

        QElapsedTimer sinceReset;
        const auto reset = whenTrue([&] { return meter.connections() > before; },
                                    [&] {
                                        sinceReset.start();
                                        form->BtnReset->click();
                                    });
        const auto boxes = collectBoxes([&] {
            if (start == QLatin1String("Timer"))
                form->Timer->setInterval(1);
            else
                form->findChild<QPushButton*>(start)->click();
            // The handler that waits for the reading returns only after it.
            QTRY_VERIFY_WITH_TIMEOUT(sinceReset.isValid() && form->StatusActivity->text().isEmpty(),
                                     30000);
        });
        qInfo("reading ended %lld ms after Reset", static_cast<long long>(sinceReset.elapsed()));

        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QTRY_COMPARE_WITH_TIMEOUT(meter.closedConnections(), meter.connections(), 30000);
        QCOMPARE(resultTexts(*form), QStringList(8, None));
        QVERIFY(!form->Timer->isActive());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        for (QWidget* control : panelControls(*form)) {
            const bool ethernetOnly = control == form->CmbComPort || control == form->LblComPort;
            QCOMPARE(control->isEnabled(), !ethernetOnly);
        }
        QVERIFY(form->Meter);
    }

    void closingDuringAReadingSavesAndEndsIt()
    {
        sqmsim::LeSimulator meter(slowMeter(60000));
        auto form = windowFor(meter);
        form->EdtTimer->setText(QStringLiteral("25"));
        const std::filesystem::path settings = SettingsFileName();
        std::filesystem::remove(settings);

        // The program's own loop: closing the last window quits it, which
        // ends every local event loop at once.
        QList<TSeenBox> boxes;
        QTimer::singleShot(0, [&] { boxes = collectBoxes([&] { form->BtnRead->click(); }); });
        const auto closing =
            whenTrue([&] { return meter.received() == "ix"; }, [&] { form->close(); });
        QApplication::exec();

        QVERIFY(!form->isVisible());
        QVERIFY(boxes.isEmpty());
        QVERIFY(readWholeFile(settings).find("Timer=25") != std::string::npos);
        QTRY_COMPARE_WITH_TIMEOUT(meter.closedConnections(), 1, 30000);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void busyCursorAndLocksLastAsLongAsTheMeterWaits()
    {
        TMainForm form;
        form.show();
        form.CmbModel->setCurrentIndex(2);
        form.CmbModelChange();
        auto* meter = new TGateMeter;
        form.Meter.reset(meter);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.CmbComPort->setFocus();
        QTRY_VERIFY(form.CmbComPort->hasFocus());

        bool cursorDuring = false;
        bool lockedDuring = false;
        const auto inspect =
            whenTrue([&] { return meter->Entered.load(); },
                     [&] {
                         cursorDuring =
                             QGuiApplication::overrideCursor() != nullptr &&
                             QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
                         lockedDuring = !form.BtnRead->isEnabled() &&
                                        !form.CmbComPort->isEnabled() && form.BtnReset->isEnabled();
                         meter->release();
                     });
        QVERIFY(collectBoxes([&] { form.AcquireReading(); }).isEmpty());
        QVERIFY(cursorDuring);
        QVERIFY(lockedDuring);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(form.EdtMag->text(), QStringLiteral("19.84"));
        // The locks are given back as they were, the model rule's included,
        // and so is the focus that a lock took away.
        QVERIFY(form.BtnRead->isEnabled());
        QVERIFY(form.CmbComPort->isEnabled());
        QVERIFY(!form.EdtIP->isEnabled());
        QVERIFY(form.CmbComPort->hasFocus());
    }

    void saveFailureIsToldAfterDisconnectAndCursor()
    {
        TMainForm form;
        form.show();
        form.CmbModel->setCurrentIndex(2);
        form.CmbModelChange();
        auto* meter = new TGateMeter;
        meter->release();
        form.Meter.reset(meter);
        form.ChkSaveReading->setChecked(true);
        form.EdtFileName->clear();

        // The box is seen, and closed, by one watch, so that what it records
        // is what held while the box was open.
        QStringList texts;
        bool connectedAtBox = true;
        bool cursorAtBox = true;
        QTimer watch;
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            connectedAtBox = meter->Connected;
            cursorAtBox = QGuiApplication::overrideCursor() != nullptr;
            texts << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        watch.start();
        form.AcquireReading();
        watch.stop();
        QCOMPARE(texts, QStringList{QStringLiteral("Could not save reading to ")});
        QVERIFY(!connectedAtBox);
        QVERIFY(!cursorAtBox);
    }

    void modelChangesByKeyboard()
    {
        TMainForm form;
        form.show();
        form.CmbModel->setCurrentIndex(0);
        form.CmbModelChange();
        form.CmbModel->setFocus();
        QTest::keyClick(form.CmbModel, Qt::Key_Down);
        QCOMPARE(form.CmbModel->currentText(), QStringLiteral("LR (RS-232)"));
        QVERIFY(form.CmbComPort->isEnabled());
        QVERIFY(!form.EdtIP->isEnabled());
        QTest::keyClick(form.CmbModel, Qt::Key_Up);
        QCOMPARE(form.CmbModel->currentIndex(), 0);
        QVERIFY(!form.CmbComPort->isEnabled());
        QVERIFY(form.EdtTimeout->isEnabled());
    }

    void timerTakesTimedReadings()
    {
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter, 5);
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        QVERIFY(form->StatusActivity->text().startsWith(QStringLiteral("Next reading at ")));
        sqmsim::MeterSettings darker;
        darker.Brightness = 22.0;
        meter.setSettings(darker);
        // Only the timer's own ticks, from the event loop, take these. A
        // handler that reads runs inside the test's wait, so the timer is
        // slowed down from inside as soon as two more readings came.
        const auto slowDown = whenTrue([&] { return readingRequests(meter) >= 3; },
                                       [&] { form->Timer->setInterval(3600000); });
        form->Timer->setInterval(50);
        QTRY_VERIFY_WITH_TIMEOUT(readingRequests(meter) >= 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(form->EdtMag->text(), QStringLiteral("22.00"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            form->StatusActivity->text().startsWith(QStringLiteral("Next reading at ")), 30000);
        QVERIFY(form->Timer->isActive());
        form->BtnReset->click();
        QCOMPARE(form->StatusActivity->text(), QString());
    }

    void ticksDuringAReadingGiveOneReadingAfterIt()
    {
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        meter.setSettings(slowMeter(300));

        // The timer does not fire again while its own handler runs, so the
        // ticks that come due during the timed reading are delivered by hand;
        // the timer itself is slowed down at once, so that only a remembered
        // tick can take another reading.
        const auto ticksByHand = whenTrue([&] { return meter.connections() >= 2; },
                                          [&] {
                                              form->Timer->setInterval(3600000);
                                              form->TimerTimer();
                                              form->TimerTimer();
                                          });
        const auto boxes = collectBoxes([&] {
            form->Timer->setInterval(1);
            QTRY_VERIFY_WITH_TIMEOUT(meter.connections() == 3 && meter.closedConnections() == 3,
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(
                form->StatusActivity->text().startsWith(QStringLiteral("Next reading at ")), 30000);
        });
        // One exchange at a time, no "Already connected.", one reading for
        // however many ticks were missed.
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].Text));
        QCOMPARE(meter.received(), std::string("ixrxixrxixrx"));
        QVERIFY(form->Timer->isActive());
        QTest::qWait(300);
        QCOMPARE(meter.connections(), 3);
        form->BtnReset->click();
    }

    void readingsLongerThanThePeriodFollowEachOther()
    {
        // A period shorter than a reading: the timer's ticks do not pile up
        // behind it, each reading follows the one before, never beside it.
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        meter.setSettings(slowMeter(100));
        const auto slowDown = whenTrue([&] { return meter.connections() >= 4; },
                                       [&] { form->Timer->setInterval(3600000); });
        const auto boxes = collectBoxes([&] {
            form->Timer->setInterval(5);
            QTRY_VERIFY_WITH_TIMEOUT(meter.closedConnections() == 4, 30000);
        });
        QVERIFY(boxes.isEmpty());
        QCOMPARE(meter.received(), std::string("ixrxixrxixrxixrx"));
        QTest::qWait(300);
        QCOMPARE(meter.connections(), 4);
        form->BtnReset->click();
    }

    void droppedConnection_data()
    {
        QTest::addColumn<bool>("timed");
        QTest::newRow("Read Now") << false;
        QTest::newRow("timed reading") << true;
    }

    void droppedConnection()
    {
        QFETCH(bool, timed);
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter, 5);
        if (timed)
            QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        sqmsim::MeterSettings dropping;
        dropping.ActiveFault = sqmsim::Fault::Drop;
        meter.setSettings(dropping);

        const auto boxes = collectBoxes([&] {
            if (timed) {
                form->Timer->setInterval(1);
                QTRY_VERIFY_WITH_TIMEOUT(!form->Timer->isActive(), 30000);
            } else {
                form->BtnRead->click();
            }
        });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, QStringLiteral("Connection Closed Gracefully."));
        // Read Now lets it reach the application-level display; a timed
        // reading shows every error in the message box.
        QCOMPARE(boxes[0].Icon, timed ? QMessageBox::NoIcon : QMessageBox::Critical);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(form->BtnTimer->isEnabled());
        QVERIFY(form->BtnRead->isEnabled());
        QVERIFY(form->EdtIP->isEnabled());
        // The model rule holds after either: no COM port for an Ethernet meter.
        QVERIFY(!form->CmbComPort->isEnabled());
        QVERIFY(!form->Timer->isActive());
        QCOMPARE(form->StatusActivity->text(), QString());
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestReadingThread>(argc, argv);
}

#include "test_readingthread.moc"
