// The settings file and the readings file, through the real window.
#include "app/MainFm.h"
#include "app/UpDown.h"
#include "meters/Dm_SQMLUR.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// HOME must be set, because getenv gives a null pointer for an unset variable and a path cannot be
// built from that.
fs::path homeFolder()
{
    return fs::path(std::getenv("HOME"));
}
// This has to be the folder the program itself uses, since the tests both plant files here and
// read back what the window saved. cleanup() deletes the whole of it, so XDG_CONFIG_HOME must
// point to a place kept for tests.
fs::path settingsFolder()
{
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "Velloran/Lumivar/1.3";
}
fs::path settingsFile()
{
    return settingsFolder() / "lumivar.ini";
}

// Call this before a ShownWindow is built, because the settings are loaded on show. The folder is
// created first since cleanup() removes it after each test.
void writeSettings(const std::string& content)
{
    fs::create_directories(settingsFolder());
    writeWholeFile(settingsFile(), content);
}

// Gives the text after "Config-1=" up to the line end, or an empty string if the key is missing.
// In "[SQM]\r\nConfig-1=abc\r\n" the key is at 7 and the line end at 19, so 19 - 7 - 9 = 3
// characters are taken. With no line end, the length becomes huge and substr cuts it to the rest
// of the file.
std::string configLine(const std::string& fileContent)
{
    const std::string key = "Config-1=";
    const std::size_t at = fileContent.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t end = fileContent.find_first_of("\r\n", at);
    return fileContent.substr(at + key.size(), end - at - key.size());
}

// A window shown (settings loaded), and closed (settings saved) at the end.
struct ShownWindow {
    ShownWindow() { Form.show(); }
    // The body runs before Form is destroyed, so the window is still whole when it saves. It also
    // runs when a failed check leaves the test early.
    ~ShownWindow() { Form.close(); }
    // For tests that look at the file while the object still exists; the destructor then calls
    // Form.close() once more.
    void close() { Form.close(); }
    TMainForm Form;
};

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row. The windows local to a
    // test are gone by then, so what they saved on closing is removed too and the next test finds
    // no settings. The error_code overload keeps a failed removal from throwing out of the slot.
    void cleanup()
    {
        std::error_code ignored;
        fs::remove_all(settingsFolder(), ignored);
    }

    void firstRunDefaults()
    {
        ShownWindow window;
        TMainForm& form = window.Form;
        QCOMPARE(form.CmbModel->currentText(), QStringLiteral("LE (Ethernet)"));
        QCOMPARE(form.CmbComPort->currentText(), QStringLiteral("COM1"));
        QCOMPARE(form.EdtIP->text(), QString());
        QCOMPARE(form.EdtPort->text(), QStringLiteral("10001"));
        QCOMPARE(form.EdtTimeout->text(), QStringLiteral("8"));
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("15"));
        QVERIFY(!form.ChkSaveReading->isChecked());
        QCOMPARE(form.BaudRate, 115200);
        QCOMPARE(form.EdtFileName->text(),
                 QString::fromStdString((homeFolder() / "Documents/SQMReadings.txt").string()));
        // The model rule is already applied by loading, without a call to CmbModelChange(): an
        // Ethernet model has its IP field open and its COM port locked.
        QVERIFY(form.EdtIP->isEnabled());
        QVERIFY(!form.CmbComPort->isEnabled());
    }

    // The inner block ends before the file is read, because the save happens when the window
    // closes. A second window then has to show the same values from that file.
    void closingWritesAndTheNextStartRestores()
    {
        {
            ShownWindow window;
            TMainForm& form = window.Form;
            form.CmbModel->setCurrentIndex(2);
            form.EdtIP->setText(QString());
            form.EdtPort->setText(QStringLiteral("10001"));
            form.EdtTimeout->setText(QStringLiteral("8"));
            form.CmbComPort->setCurrentIndex(2);
            form.EdtTimer->setText(QStringLiteral("20"));
            form.ChkSaveReading->setChecked(true);
            form.EdtFileName->setText(QStringLiteral("/tmp/sky readings.txt"));
        }
        const std::string content = readWholeFile(settingsFile());
        // The timeout is shown in seconds but stored in milliseconds, so 8 becomes 8000. An empty
        // address is stored as (null), and the next start shows that text literally.
        QCOMPARE(configLine(content),
                 std::string("\"SQM0\", \"LU (USB)\", (null), 10001, 8000, COM3, 115200"));
        QVERIFY(content.find("[SQM]") != std::string::npos);
        QVERIFY(content.find("Config-1=") < content.find("Timer=20"));
        QVERIFY(content.find("Timer=20") < content.find("Store=1"));
        QVERIFY(content.find("Store=1") < content.find("File=/tmp/sky readings.txt"));

        ShownWindow again;
        TMainForm& form = again.Form;
        QCOMPARE(form.EdtIP->text(), QStringLiteral("(null)"));
        QCOMPARE(form.CmbModel->currentText(), QStringLiteral("LU (USB)"));
        QCOMPARE(form.CmbComPort->currentText(), QStringLiteral("COM3"));
        QCOMPARE(form.EdtTimer->text(), QStringLiteral("20"));
        QVERIFY(form.ChkSaveReading->isChecked());
        QCOMPARE(form.EdtFileName->text(), QStringLiteral("/tmp/sky readings.txt"));
        QVERIFY(!form.EdtIP->isEnabled());
        QVERIFY(form.CmbComPort->isEnabled());
    }

    // One bad number stops the whole save, not just its own key. With no file before, none
    // appears; with one, it stays the same byte for byte, line ends included, and Timer keeps its
    // 30.
    void fieldsThatDoNotConvertSaveNothing()
    {
        for (const char* field : {"EdtPort", "EdtTimeout"}) {
            ShownWindow window;
            window.Form.findChild<QLineEdit*>(QString::fromLatin1(field))
                ->setText(QStringLiteral("abc"));
            // Closed by hand, since the destructor would save only after the check below.
            window.close();
            QVERIFY2(!fs::exists(settingsFile()), field);
        }
        writeSettings("[SQM]\r\nTimer=30\r\n");
        ShownWindow window;
        window.Form.EdtPort->setText(QStringLiteral("abc"));
        window.close();
        QCOMPARE(readWholeFile(settingsFile()), std::string("[SQM]\r\nTimer=30\r\n"));
    }

    // Each row gives one settings line, the object name of the control it affects, and the text
    // that control must show after loading.
    void storedValues_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        // The half second is not shown: 2500 ms appears as 2, not 3.
        QTest::newRow("2500 ms") << "Config-1=\"SQM0\", \"LE (Ethernet)\", h, 1, 2500, COM1, 115200"
                                 << "EdtTimeout"
                                 << "2";
        // A model name that is not in the list gives the same choice as a first run.
        QTest::newRow("unknown model") << "Config-1=\"SQM0\", \"0\", h, 1, 2500, COM1, 115200"
                                       << "CmbModel"
                                       << "LE (Ethernet)";
        // Names are matched without regard to case, and the control shows the list's own spelling.
        QTest::newRow("small letters")
            << "Config-1=\"SQM0\", \"lu (usb)\", h, 1, 2500, com4, 115200"
            << "CmbModel"
            << "LU (USB)";
        QTest::newRow("com port case")
            << "Config-1=\"SQM0\", \"lu (usb)\", h, 1, 2500, com4, 115200"
            << "CmbComPort"
            << "COM4";
        QTest::newRow("unknown port") << "Config-1=\"SQM0\", \"LR (RS-232)\", h, 1, 2500, COM99, 1"
                                      << "CmbComPort"
                                      << "COM1";
        // The port is read as an unsigned 32-bit number, so -1 turns into 2^32 - 1 = 4294967295.
        QTest::newRow("port as unsigned")
            << "Config-1=\"SQM0\", \"LE (Ethernet)\", h, -1, 2500, COM1, 1"
            << "EdtPort"
            << "4294967295";
        // Text that is no number gives the default of 15, whereas a number out of range is moved
        // to the nearer limit, as the next two rows show: 3 becomes 5 and 90 becomes 60.
        QTest::newRow("timer text") << "Timer=soon"
                                    << "EdtTimer"
                                    << "15";
        QTest::newRow("timer 3") << "Timer=3"
                                 << "EdtTimer"
                                 << "5";
        QTest::newRow("timer 90") << "Timer=90"
                                  << "EdtTimer"
                                  << "60";
        // The value is cut to 16 bits before the limits apply: 65546 - 65536 = 10, which is in
        // range. Limiting it first would give 60.
        QTest::newRow("timer 16 bits") << "Timer=65546"
                                       << "EdtTimer"
                                       << "10";
        QTest::newRow("quoted file") << "File=\"/data/sky.txt\""
                                     << "EdtFileName"
                                     << "/data/sky.txt";
        // The value counts as a number: "true" is none and leaves the box unchecked, while 2 in
        // the next row is not zero and checks it.
        QTest::newRow("store true") << "Store=true"
                                    << "ChkSaveReading"
                                    << "0";
        QTest::newRow("store 2") << "Store=2"
                                 << "ChkSaveReading"
                                 << "1";
    }

    void storedValues()
    {
        QFETCH(QString, content);
        QFETCH(QString, field);
        QFETCH(QString, shown);
        writeSettings("[SQM]\n" + content.toStdString() + "\n");
        ShownWindow window;
        QObject* control = window.Form.findChild<QObject*>(field);
        QVERIFY(control != nullptr);
        QString text;
        // The control's type decides how its value is read; a check box is turned into "1" or "0"
        // so that one text column serves all rows.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else if (auto* list = qobject_cast<QComboBox*>(control))
            text = list->currentText();
        else if (auto* box = qobject_cast<QCheckBox*>(control))
            text = box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        QCOMPARE(text, shown);
    }

    // A stored speed of 9600 is loaded into BaudRate and passed on to the meter by PrepareMeter(),
    // but closing writes 115200 again.
    void storedSpeedReachesTheSerialMeterAndIsNotKept()
    {
        writeSettings("[SQM]\nConfig-1=\"SQM0\", \"LU (USB)\", (null), 10001, 8000, COM2, 9600\n");
        {
            ShownWindow window;
            QCOMPARE(window.Form.BaudRate, 9600);
            QVERIFY(window.Form.PrepareMeter());
            auto* meter = dynamic_cast<TDmSQMLUR*>(window.Form.Meter.get());
            QVERIFY(meter != nullptr);
            QCOMPARE(meter->GetRate(), 9600);
            QCOMPARE(QString::fromStdString(meter->GetPort()), QStringLiteral("COM2"));
        }
        QCOMPARE(configLine(readWholeFile(settingsFile())),
                 std::string("\"SQM0\", \"LU (USB)\", (null), 10001, 8000, COM2, 115200"));
    }

    // Unlike a bad port or timeout, a bad period does not stop the save. The letters go into the
    // file as typed, and the next start falls back to 15.
    void lettersInThePeriodAreStoredAsTheyAre()
    {
        {
            ShownWindow window;
            window.Form.EdtTimer->setText(QStringLiteral("often"));
        }
        QVERIFY(readWholeFile(settingsFile()).find("Timer=often") != std::string::npos);
        ShownWindow window;
        QCOMPARE(window.Form.EdtTimer->text(), QStringLiteral("15"));
    }

    void junkSettingsLoadDefaults()
    {
        std::string junk(300000, '\0');
        // 7919 is odd, so any 256 bytes in a row hold each byte value once, zero bytes and line
        // ends among them.
        for (std::size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>((i * 7919) % 256);
        // The quote before the 1048576 letters is never closed, so the Config-1 line is both
        // malformed and very long.
        writeSettings("[SQM]\nConfig-1=\"" + std::string(1 << 20, 'x') + "\n" + junk);
        ShownWindow window;
        QCOMPARE(window.Form.EdtPort->text(), QStringLiteral("10001"));
        QCOMPARE(window.Form.EdtTimer->text(), QStringLiteral("15"));
    }

    void readingsFile()
    {
        TempDir folder;
        sqmsim::MeterSettings night;
        night.Brightness = 19.84;
        night.Temperature = 22;
        sqmsim::LeSimulator meter(night);
        ShownWindow window;
        TMainForm& form = window.Form;
        form.CmbModel->setCurrentIndex(0);
        form.CmbModelChange();
        form.EdtIP->setText(QStringLiteral("127.0.0.1"));
        form.EdtPort->setText(QString::number(meter.tcpPort()));
        form.EdtTimeout->setText(QStringLiteral("2"));
        form.ChkSaveReading->setChecked(true);
        const std::string file = folder.file("readings.txt");
        form.EdtFileName->setText(QString::fromStdString(file));

        QVERIFY(collectBoxes([&] { form.BtnRead->click(); }).isEmpty());
        QVERIFY(collectBoxes([&] { form.BtnRead->click(); }).isEmpty());
        const std::string content = readWholeFile(file);
        const std::string header =
            "Date/Time,MPSAS,NELM,SerialNo,Protocol,Model,Feature,Temp(C)\r\n";
        QCOMPARE(content.substr(0, header.size()), header);
        const std::string line = form.EdtTimestamp->text().toStdString() +
                                 ",19.84,5.4,00003911,00000004,00000003,00000057,22\r\n";
        // One header and two readings make three lines: the second save appends and does not
        // repeat the header.
        QCOMPARE(std::count(content.begin(), content.end(), '\n'), 3);
        // The window shows the second reading by now, so its timestamp belongs to the last line.
        QVERIFY(content.ends_with(line));

        // Failures: a beep and the message, the reading stays shown.
        struct Case {
            QString name;
            QString message;
        };
        // Three ways to fail: no name, a folder that does not exist, and /dev/full, which can be
        // opened but refuses the data with a "no space" error, so the failure shows up in writing
        // rather than in opening.
        for (const Case& c : {Case{QString(), QStringLiteral("Could not save reading to ")},
                              Case{QString::fromStdString(folder.file("missing/r.txt")),
                                   QStringLiteral("Could not save reading to ") +
                                       QString::fromStdString(folder.file("missing/r.txt"))},
                              Case{QStringLiteral("/dev/full"),
                                   QStringLiteral("Could not save reading to /dev/full")}}) {
            form.EdtFileName->setText(c.name);
            const auto boxes = collectBoxes([&] { form.BtnRead->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].Text, c.message);
            QCOMPARE(form.EdtMag->text(), QStringLiteral("19.84"));
        }
        // A failed save must not create the folder it lacked.
        QVERIFY(!fs::exists(folder.path() / "missing"));
    }

    void browseForTheReadingsFile()
    {
        TempDir folder;
        ShownWindow window;
        TMainForm& form = window.Form;
        const QString before = form.EdtFileName->text();
        QCOMPARE(form.SaveDialog->defaultSuffix(), QStringLiteral("txt"));

        // BtnBrowseClick() does not return until the dialog is closed, so the answer is queued
        // beforehand and runs from the dialog's own event loop. The timer's function copies accept
        // and name and so does not depend on the arguments of this call.
        const auto answer = [&](bool accept, const QString& name) {
            QTimer::singleShot(0, [&, accept, name] {
                QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) !=
                            nullptr);
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!accept) {
                    dialog->reject();
                    return;
                }
                dialog->setDirectory(QString::fromStdString(folder.path().string()));
                // This is the object name inside Qt's own file dialog; a native dialog would have
                // no such child.
                auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                nameField->setText(name);
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so QFileDialog's version still runs.
                static_cast<QDialog*>(dialog)->accept();
            });
            form.BtnBrowseClick();
        };
        answer(false, QString());
        QCOMPARE(form.EdtFileName->text(), before);
        // The name is typed without an ending, and the dialog's default suffix makes it night.txt.
        answer(true, QStringLiteral("night"));
        QCOMPARE(form.EdtFileName->text(),
                 QString::fromStdString((folder.path() / "night.txt").string()));
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestSettings>(argc, argv);
}

#include "test_settings.moc"
