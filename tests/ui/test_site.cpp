// The site dialog, the skyglow files beside the readings file, and the night
// chart's bands and start from the night's skyglow file: through the real
// window, against the simulator.
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "app/SiteDlg.h"
#include "output/SkyglowFile.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "settings/ReadingsFile.h"
#include "settings/SettingsFile.h"
#include "settings/SiteSettings.h"
#include "settings/SkyglowSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <QAreaSeries>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The settings file the tests start from. It has no [Site] section, so the window begins without a
// position. Two tests compare the saved file with this text byte for byte, so its CRLF line ends
// and its spacing matter.
const std::string sqmSection =
    "[SQM]\r\n"
    "Config-1=\"SQM0\", \"LE (Ethernet)\", 127.0.0.1, 10001, 5000, COM1, 115200\r\n"
    "Timer=15\r\n"
    "Store=0\r\n"
    "File=/nowhere/SQMReadings.txt\r\n";

// Replaces the whole settings file. The folder is made first, as it need not exist yet when a test
// starts; the call comes before the window is made, so that the window starts from this content.
void writeSettings(const std::string& content)
{
    fs::create_directories(SettingsFolder());
    writeWholeFile(SettingsFileName(), content);
}

// A site with a position, a time zone and an instrument ID, for tests that save it with SaveSite
// and so skip the dialog. The ID ends up in the skyglow file's name and the zone in its header.
TSite madrid()
{
    TSite site;
    site.Location = "Madrid - Casa de Campo";
    site.Latitude = 40.447;
    site.Longitude = -3.726;
    site.Elevation = 650;
    site.TimeZone = "Europe/Madrid";
    site.InstrumentId = "MAD-1";
    return site;
}

// A window set to the simulator's port on this machine. The meter must outlive the readings taken
// through it. A test that waits for a time-out to pass gives a short one.
std::unique_ptr<TMainForm> windowFor(const sqmsim::LeSimulator& meter, int timeoutSeconds = 5)
{
    auto form = std::make_unique<TMainForm>();
    form->show();
    form->CmbModel->setCurrentIndex(0);
    // Called by hand, since Qt emits no change signal when the index set is already the current
    // one.
    form->CmbModelChange();
    form->EdtIP->setText(QStringLiteral("127.0.0.1"));
    form->EdtPort->setText(QString::number(meter.tcpPort()));
    form->EdtTimeout->setText(QString::number(timeoutSeconds));
    return form;
}

// Opens the site dialog through its button and runs act on it once it is up;
// a dialog that act leaves open is cancelled. Every message box shown
// meanwhile is closed and returned.
QList<TSeenBox> inSiteDialog(TMainForm& form, const std::function<void(TSiteDialog&)>& act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    // The click on the site button does not return while the modal dialog is up, so act has to run
    // from a timer inside the dialog's event loop. While a message box is the active modal widget
    // the cast gives null and the tick does nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TSiteDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || acted)
            return;
        // Set before act runs: act may open a message box, whose own event loop lets this timer
        // tick again, and act must not be entered twice.
        acted = true;
        act(*dialog);
        // A dialog left open would keep the click below from returning, and the test would hang.
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
    const QList<TSeenBox> boxes = collectBoxes([&] { form.BtnSite->click(); });
    poll.stop();
    // QVERIFY leaves the function it stands in with a plain return, which a function returning a
    // list cannot have; the lambda takes that return. A failure is still recorded, and the boxes
    // are returned all the same.
    [&] { QVERIFY(acted); }();
    return boxes;
}

// Goes through the button, as a user does, so that the dialog's own checks decide whether it
// closes. A refused value leaves it open.
void pressOk(TSiteDialog& dialog)
{
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
}

// The text of the Exception that check throws, or an empty string when it throws none.
// refusedValues rejects an empty text, so a row whose value is in fact accepted by its check fails
// there.
QString messageOf(const std::function<void()>& check)
{
    try {
        check();
    } catch (const Exception& error) {
        return QString::fromStdString(error.Message());
    }
    return {};
}

// Counts occurrences that do not overlap, as the search goes on behind each one found: "aa" is in
// "aaaa" twice. part must not be empty, or the search would stay at one place for ever.
int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// With the error code given, a folder that does not exist yields an empty list instead of an
// exception. The order of the names is unspecified, so the tests check that there is one file
// before they use the first.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// Both sides count milliseconds from the Unix epoch, so nothing is rounded and the chart's ends
// can be compared for equality.
TUtcTime utcOf(const QDateTime& moment)
{
    return TUtcTime(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

// A finished reading as a meter would have given it, for writing straight into the files. TimeUtc
// and Timestamp are made from the same moment, so one reading put in both the skyglow file and the
// readings file can be recognised as the same.
TReading completeReading(const QDateTime& moment, double brightness, double temperature)
{
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.TimeUtc = utcOf(moment);
    reading.Protocol = "00000004";
    reading.Model = "00000003";
    reading.Feature = "00000057";
    reading.Serial = "00003911";
    reading.Brightness = brightness;
    reading.Temperature = temperature;
    // The local date-time value the readings file shows.
    const QDateTime local = moment.toLocalTime();
    // Whole seconds only: the milliseconds of the moment are dropped here, while TimeUtc keeps
    // them.
    reading.Timestamp =
        encodeDateTime(local.date().year(), local.date().month(), local.date().day(),
                       local.time().hour(), local.time().minute(), local.time().second());
    return reading;
}

} // namespace

// The tests share one settings file, the one at SettingsFileName(). A test that needs content in
// it writes it before making its window, and cleanup takes it away again, so the order of the
// tests does not matter.
class TestSite : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and every data row, failed ones too. A missing
    // file is no error, as not every test leaves one.
    void cleanup()
    {
        std::error_code ignored;
        fs::remove(SettingsFileName(), ignored);
    }

    // One window goes through three states: no position and no bands, a position with bands, and
    // the position cleared with the bands gone again.
    void siteIsSavedAndShadesTheNight()
    {
        writeSettings(sqmSection);
        TMainForm form;
        form.show();
        QVERIFY(!form.Site.Position());
        QVERIFY(form.ChartPanel->TwilightBands().empty());

        // A check that fails in this lambda leaves only the lambda; inSiteDialog then cancels the
        // dialog and the test goes on to the checks below.
        const auto boxes = inSiteDialog(form, [](TSiteDialog& dialog) {
            // The defaults of an SQM as it leaves the maker.
            QCOMPARE(dialog.EdtFilter->text(), QStringLiteral("HOYA CM-500"));
            QCOMPARE(dialog.EdtFieldOfView->text(), QStringLiteral("20"));
            QVERIFY(dialog.EdtLatitude->text().isEmpty());
            QVERIFY(dialog.LblNote->isHidden());
            // The blanks around the location, and the one before the longitude below, are there on
            // purpose: the saved section is expected without them.
            dialog.EdtLocation->setText(QStringLiteral("  Madrid - Casa de Campo "));
            dialog.EdtLatitude->setText(QStringLiteral("40.447"));
            dialog.EdtLongitude->setText(QStringLiteral(" -3.726"));
            dialog.EdtElevation->setText(QStringLiteral("650"));
            dialog.CmbTimeZone->setCurrentText(QStringLiteral("Europe/Madrid"));
            dialog.EdtInstrumentId->setText(QStringLiteral("MAD-1"));
            pressOk(dialog);
            QVERIFY(!dialog.isVisible());
        });
        QVERIFY(boxes.isEmpty());

        const std::string saved = readWholeFile(SettingsFileName());
        // The new section must follow the old content, which stays as it was to the byte.
        QCOMPARE(saved.substr(0, sqmSection.size()), sqmSection);
        // Searched as one piece, so the order of the keys and the absence of other lines between
        // them are checked too.
        QVERIFY(saved.find("[Site]\r\nLocation=Madrid - Casa de Campo\r\nLatitude=40.447\r\n"
                           "Longitude=-3.726\r\nElevation=650\r\nTimeZone=Europe/Madrid\r\n"
                           "InstrumentID=MAD-1\r\n") != std::string::npos);
        QVERIFY(form.Site.Position().has_value());
        QCOMPARE(*form.Site.Latitude, 40.447);
        QCOMPARE(LoadSite(SettingsFileName()).Location, std::string("Madrid - Casa de Campo"));

        // The chart shades the night it shows, every moment of it once.
        TNightChart* chart = form.ChartPanel;
        // The bands may not be ready when the dialog closes, so they are read only once none are
        // pending.
        QTRY_VERIFY_WITH_TIMEOUT(!chart->BandsPending(), 30000);
        const auto& periods = chart->TwilightBands();
        // A night that gets fully dark has nine periods: day, civil, nautical and astronomical
        // twilight, night, and the same four back. Five is a lower bound, which also makes front,
        // back and the loop below valid.
        QVERIFY(periods.size() >= 5);
        QCOMPARE(periods.front().Begin, utcOf(chart->Start()));
        QCOMPARE(periods.back().End, utcOf(chart->End()));
        // Each period begins at the very moment the one before it ends, so there is neither a gap
        // nor an overlap.
        for (std::size_t i = 1; i < periods.size(); ++i)
            QCOMPARE(periods[i].Begin, periods[i - 1].End);
        // From noon: day, the three twilights down to night, and back.
        QCOMPARE(periods.front().Twilight, TTwilight::Day);
        QCOMPARE(periods.back().Twilight, TTwilight::Day);
        // Day comes twice, at the beginning and at the end of the chart, so 8 points are 4 for
        // each stretch. Civil twilight likewise comes at dusk and at dawn.
        QVERIFY(chart->DayBand->upperSeries()->count() == 8);
        QVERIFY(chart->CivilBand->upperSeries()->count() == 8);

        // Without a position the bands go.
        const auto cleared = inSiteDialog(form, [](TSiteDialog& dialog) {
            QCOMPARE(dialog.EdtLatitude->text(), QStringLiteral("40.447"));
            dialog.EdtLatitude->clear();
            dialog.EdtLongitude->clear();
            pressOk(dialog);
        });
        QVERIFY(cleared.isEmpty());
        // Waits again, so that the empty bands checked next are the settled result and not a
        // passing state.
        QTRY_VERIFY_WITH_TIMEOUT(!chart->BandsPending(), 30000);
        QVERIFY(chart->TwilightBands().empty());
        QCOMPARE(chart->DayBand->upperSeries()->count(), 0);
        QCOMPARE(chart->MoonBand->upperSeries()->count(), 0);
    }

    // The expected messages come from the same check functions run on the same values, so a change
    // of their wording does not break the rows. The rows name the widgets by object name, and the
    // field with the bad value is also the one that must get the focus.
    void refusedValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("latitude beyond 90")
            << "EdtLatitude"
            << "91" << messageOf([] { ParseLatitude("91"); }) << "EdtLatitude";
        QTest::newRow("decimal comma")
            << "EdtLatitude"
            << "40,45" << messageOf([] { ParseLatitude("40,45"); }) << "EdtLatitude";
        QTest::newRow("longitude beyond 180")
            << "EdtLongitude"
            << "-180.5" << messageOf([] { ParseLongitude("-180.5"); }) << "EdtLongitude";
        QTest::newRow("elevation not a number")
            << "EdtElevation"
            << "high" << messageOf([] { ParseElevation("high"); }) << "EdtElevation";
        QTest::newRow("unknown zone")
            << "CmbTimeZone"
            << "Mars/Olympus_Mons" << messageOf([] { CheckTimeZoneName("Mars/Olympus_Mons"); })
            << "CmbTimeZone";
        // The instrument ID becomes part of the skyglow file's name, where a slash would point to
        // another folder.
        QTest::newRow("instrument ID with a slash")
            << "EdtInstrumentId"
            << "../up" << messageOf([] { CheckInstrumentId("../up"); }) << "EdtInstrumentId";
        QTest::newRow("location with a tab")
            << "EdtLocation" << QStringLiteral("Madrid\tnorth")
            << messageOf([] { CheckSiteText("location name", "Madrid\tnorth"); }) << "EdtLocation";
        QTest::newRow("no field of view")
            << "EdtFieldOfView"
            << "0" << messageOf([] { CheckFieldOfView("0"); }) << "EdtFieldOfView";
        QTest::newRow("cover offset beyond 10")
            << "EdtCoverOffset"
            << "10.5" << messageOf([] { CheckCoverOffset("10.5"); }) << "EdtCoverOffset";
        // The test fills in a good latitude first, so emptying the longitude leaves the latitude
        // alone. This rule concerns two fields together, and its message is written out instead of
        // taken from a single-value check.
        QTest::newRow("latitude alone")
            << "EdtLongitude"
            << ""
            << QStringLiteral("Give both the latitude and the longitude of the site, or neither.")
            << "EdtLongitude";
    }

    void refusedValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        // An empty message means that the row's check did not throw, so the row would test
        // nothing.
        QVERIFY(!message.isEmpty());
        writeSettings(sqmSection);
        TMainForm form;
        form.show();

        QString focusAfter;
        bool openAfter = false;
        const auto boxes = inSiteDialog(form, [&](TSiteDialog& dialog) {
            // A good position goes in first, so that the row's value is the single thing wrong. It
            // also shows later that a refusal saves none of the good fields.
            dialog.EdtLatitude->setText(QStringLiteral("40.447"));
            dialog.EdtLongitude->setText(QStringLiteral("-3.726"));
            // The field is looked up by object name, first as a line edit; the time zone is a
            // combo box and takes the other branch.
            if (auto* edit = dialog.findChild<QLineEdit*>(field))
                edit->setText(value);
            else
                dialog.findChild<QComboBox*>(field)->setCurrentText(value);
            pressOk(dialog);
            // Read here, inside act, because inSiteDialog cancels the dialog as soon as act
            // returns. By now the message box has been shown and closed.
            openAfter = dialog.isVisible();
            focusAfter =
                dialog.focusWidget() != nullptr ? dialog.focusWidget()->objectName() : QString();
            // The combo box's own line edit has the focus for it.
            if (dialog.focusWidget() != nullptr &&
                dialog.focusWidget()->parentWidget() == dialog.CmbTimeZone)
                focusAfter = dialog.CmbTimeZone->objectName();
        });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, message);
        QCOMPARE(boxes[0].Title, QStringLiteral("Orvanto"));
        QVERIFY(openAfter);
        QCOMPARE(focusAfter, focused);
        // Nothing was written, and the window keeps the site it had.
        QCOMPARE(readWholeFile(SettingsFileName()), sqmSection);
        QVERIFY(!form.Site.Position());
    }

    void badSiteInTheFileIsToldNotUsed()
    {
        // The latitude is beyond 90 and the longitude is good. One bad value is enough for the
        // window to go without a position.
        writeSettings(sqmSection + "[Site]\r\nLatitude=123\r\nLongitude=5\r\n");
        TempDir folder;
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        QVERIFY(form->SiteError.find("holds a value that cannot be used") != std::string::npos);
        QVERIFY(!form->Site.Position());

        // Saving to a skyglow file with it is refused after the reading.
        form->ChkSkyglow->setChecked(true);
        form->EdtSkyglowFolder->setText(QString::fromStdString(folder.path().string()));
        // The box comes after the reading, not instead of it: the brightness is shown below, while
        // the skyglow folder stays empty.
        const auto boxes = collectBoxes([&] { form->BtnRead->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].Text, QStringLiteral("Could not save reading to the skyglow file. ") +
                                    QString::fromStdString(form->SiteError));
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QVERIFY(filesIn(folder.path()).empty());

        // The dialog says why it shows the defaults; OK puts a good site in.
        const auto dialogBoxes = inSiteDialog(*form, [&](TSiteDialog& dialog) {
            QVERIFY(dialog.LblNote->isVisibleTo(&dialog));
            QCOMPARE(dialog.LblNote->text(), QString::fromStdString(form->SiteError));
            QVERIFY(dialog.EdtLatitude->text().isEmpty());
            dialog.EdtLatitude->setText(QStringLiteral("-33.86"));
            dialog.EdtLongitude->setText(QStringLiteral("151.2"));
            pressOk(dialog);
        });
        QVERIFY(dialogBoxes.isEmpty());
        // Accepting a good site also clears the error, and with it the reason for refusing the
        // skyglow file.
        QVERIFY(form->SiteError.empty());
        // A missing latitude turns into 0 and fails the comparison, where reading an empty
        // optional would be undefined.
        QCOMPARE(LoadSite(SettingsFileName()).Latitude.value_or(0), -33.86);
    }

    void eachReadingGoesToTheNightsSkyglowFile()
    {
        // The folder has to be there before SaveSite writes the settings file into it.
        fs::create_directories(SettingsFolder());
        SaveSite(SettingsFileName(), madrid());
        TempDir home;
        // Neither of the two levels exists yet; saving the first reading has to make both.
        const fs::path folder = home.path() / "sky" / "glow";
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        form->ChkSkyglow->setChecked(true);
        form->EdtSkyglowFolder->setText(QString::fromStdString(folder.string()));

        QVERIFY(collectBoxes([&] { form->BtnRead->click(); }).isEmpty());
        const std::vector<std::string> files = filesIn(folder);
        QCOMPARE(files.size(), std::size_t(1));
        QVERIFY(files[0].find("_120000_MAD-1.dat") != std::string::npos);
        std::string content = readWholeFile(folder / files[0]);
        // Lines are counted by their ends: the header and one line for the one reading.
        QCOMPARE(count(content, "\r\n"), TSkyglowFile::HeaderLines + 1);
        QVERIFY(content.find("# Device type: SQM-LE\r\n") != std::string::npos);
        QVERIFY(content.find("# Local timezone: Europe/Madrid\r\n") != std::string::npos);
        // The meter's reply to "cx" stands in the header as it came, with its zeros and blanks.
        QVERIFY(content.find("# SQM readout test cx: c,00000019.95m,0000300.000s, 020.9C,"
                             "00000008.71m, 024.4C\r\n") != std::string::npos);
        QVERIFY(content.find(";12.3;") != std::string::npos);
        QCOMPARE(count(meter.received(), "cx"), 1);

        // Continuous reading: a new meter object asks once more, its ticks
        // do not.
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        // The tick is called directly, so the test need not wait for the timer's interval.
        QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
        QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
        form->BtnReset->click();
        // One "cx" for Read Now and one for the start of continuous reading make 2. The readings
        // are Read Now, the start and two ticks, which make 4 "rx".
        QCOMPARE(count(meter.received(), "cx"), 2);
        QCOMPARE(count(meter.received(), "rx"), 4);
        content = readWholeFile(folder / files[0]);
        // The later readings are appended to the same file, and the header is not written again.
        QCOMPARE(count(content, "\r\n"), TSkyglowFile::HeaderLines + 4);
        QCOMPARE(count(content, "# END OF HEADER"), 1);
        QCOMPARE(form->ChartPanel->PointCount(), 4);

        // Without the box the meter is never asked.
        sqmsim::LeSimulator plain;
        auto other = windowFor(plain);
        other->ChkSkyglow->setChecked(false);
        QVERIFY(collectBoxes([&] { other->BtnRead->click(); }).isEmpty());
        // One reading without the skyglow file takes just "ix" and "rx".
        QCOMPARE(QString::fromStdString(plain.received()), QStringLiteral("ixrx"));
    }

    void oldFirmwareCostsNoReading()
    {
        fs::create_directories(SettingsFolder());
        SaveSite(SettingsFileName(), madrid());
        TempDir folder;
        sqmsim::MeterSettings old;
        // This meter leaves "cx" unanswered, so the window gets a time-out of 1 second here to
        // keep the wait short.
        old.AnswersCalibration = false;
        sqmsim::LeSimulator meter(old);
        auto form = windowFor(meter, 1);
        form->ChkSkyglow->setChecked(true);
        form->EdtSkyglowFolder->setText(QString::fromStdString(folder.path().string()));

        // No box may appear: a meter without this reply still gives its readings and gets its
        // skyglow file.
        QVERIFY(collectBoxes([&] { form->BtnTimer->click(); }).isEmpty());
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QVERIFY(collectBoxes([&] { form->TimerTimer(); }).isEmpty());
        form->BtnReset->click();
        // Asked once, a time-out spent, never again for this meter object.
        QCOMPARE(count(meter.received(), "cx"), 1);
        const std::vector<std::string> files = filesIn(folder.path());
        QCOMPARE(files.size(), std::size_t(1));
        const std::string content = readWholeFile(folder.path() / files[0]);
        // The header keeps the line with nothing after the colon, so its number of lines is the
        // same as with a reply: the header and two readings.
        QVERIFY(content.find("# SQM readout test cx: \r\n") != std::string::npos);
        QCOMPARE(count(content, "\r\n"), TSkyglowFile::HeaderLines + 2);
    }

    void aFolderThatCannotBeMadeIsToldAfterTheReading()
    {
        TempDir home;
        // A plain file stands where the folder should be, so making the folder is bound to fail.
        writeWholeFile(home.file("taken"), "a file, not a folder");
        sqmsim::LeSimulator meter;
        auto form = windowFor(meter);
        form->ChkSkyglow->setChecked(true);
        form->EdtSkyglowFolder->setText(QString::fromStdString(home.file("taken")));

        const auto boxes = collectBoxes([&] { form->BtnRead->click(); });
        QCOMPARE(boxes.size(), 1);
        // Just the beginning is compared, which leaves open what the message says after the path.
        QVERIFY2(boxes[0].Text.startsWith(
                     QStringLiteral("Could not create the folder for the skyglow files ") +
                     QString::fromStdString(home.file("taken"))),
                 qPrintable(boxes[0].Text));
        // The reading itself stands.
        QCOMPARE(form->EdtMag->text(), QStringLiteral("21.50"));
        QCOMPARE(form->ChartPanel->PointCount(), 1);
    }

    void skyglowChoiceIsRemembered()
    {
        writeSettings(sqmSection);
        {
            // The block ends the first window before the file is read, so that closing and
            // destruction have both had their chance to write.
            TMainForm form;
            form.show();
            QVERIFY(!form.ChkSkyglow->isChecked());
            QVERIFY(form.EdtSkyglowFolder->text().endsWith(QStringLiteral("/Skyglow")));
            form.ChkSkyglow->setChecked(true);
            // The blank and the slash at the end must come back exactly as typed.
            form.EdtSkyglowFolder->setText(QStringLiteral("/data/sky glow/"));
            form.close();
        }
        const std::string saved = readWholeFile(SettingsFileName());
        QVERIFY(saved.find("[Skyglow]\r\nSave=1\r\nFolder=/data/sky glow/\r\n") !=
                std::string::npos);
        // The meter's section is written as it always was.
        QVERIFY(saved.find("[SQM]\r\nConfig-1=") == 0);

        // A new window knows the choice from the settings file alone.
        TMainForm again;
        again.show();
        QVERIFY(again.ChkSkyglow->isChecked());
        QCOMPARE(again.EdtSkyglowFolder->text(), QStringLiteral("/data/sky glow/"));
    }

    void chartStartsFromTheNightsSkyglowFile()
    {
        TempDir folder;
        TSite site = madrid();
        site.TimeZone.clear(); // the system's zone, which the chart's night follows
        fs::create_directories(SettingsFolder());
        SaveSite(SettingsFileName(), site);
        SaveSkyglowSettings(SettingsFileName(), {true, folder.path().string()});

        // The chart's night starts at noon, and the times below are offsets from it: 8 hours is
        // 20:00 and 13 hours is 01:00 on a day without a clock change.
        const QDateTime start = TNightChart::NightStart(QDateTime::currentDateTime());
        TSkyglowFile writer(site, {folder.path().string(), "SQM-LE", false});
        // The night before, tonight's three, and a reading of another meter.
        writer.Append(completeReading(start.addSecs(-3600), 20.0, 1));
        writer.Append(completeReading(start.addSecs(8 * 3600), 21.1, 4.5));
        writer.Append(completeReading(start.addSecs(13 * 3600), 21.6, 2.5));
        // The last second of a night of 24 hours, which must still count as tonight.
        writer.Append(completeReading(start.addSecs(23 * 3600 + 3599), 17.2, 8));
        // Another instrument ID in the same folder: its reading of 18.0 must not reach this site's
        // chart.
        TSite other = site;
        other.InstrumentId = "ELSEWHERE";
        TSkyglowFile(other, {folder.path().string(), "SQM-LE", false})
            .Append(completeReading(start.addSecs(9 * 3600), 18.0, 0));

        // The readings file holds two of tonight's readings as well, to the
        // second, and one that only it has.
        const std::string readings = folder.file("SQMReadings.txt");
        AppendReading(readings, completeReading(start.addSecs(8 * 3600), 21.1, 4.5));
        AppendReading(readings, completeReading(start.addSecs(10 * 3600), 21.4, 3.5));
        AppendReading(readings, completeReading(start.addSecs(13 * 3600), 21.6, 2.5));
        // Points the window at this readings file; it has to be written before the window is made.
        TIniFile(SettingsFileName()).WriteString("SQM", "File", readings);

        TMainForm form;
        form.show();
        // The two files merge by time: 20:00 and 01:00 are in both and count once, 22:00 comes
        // from the readings file, and the last second from the skyglow file. That makes 4 points,
        // with 21.4 at index 1, 21.6 at index 2 and the temperature 8 at index 3.
        QCOMPARE(form.ChartPanel->PointCount(), 4);
        QCOMPARE(form.ChartPanel->BrightnessSeries->at(1).y(), 21.4);
        QCOMPARE(form.ChartPanel->BrightnessSeries->at(2).y(), 21.6);
        QCOMPARE(form.ChartPanel->TemperatureSeries->at(3).y(), 8.0);
    }

    void chartStartsFromTheEndOfTheReadingsFile()
    {
        TempDir folder;
        const std::string readings = folder.file("SQMReadings.txt");
        const QDateTime start = TNightChart::NightStart(QDateTime::currentDateTime());
        // A year at one reading an hour before tonight, a line broken by a
        // crash, and tonight's readings.
        for (int hours = 365 * 24; hours > 0; --hours)
            AppendReading(readings, completeReading(start.addSecs(-hours * 3600), 19.0, 10));
        // The broken line has a time and a brightness and nothing more. It lies between the old
        // readings and tonight's, so reading must get past it to find the right points.
        writeWholeFile(readings, readWholeFile(readings) + "2026-01-01 00:00:00,21.2\r\n");
        // The brightness tells the minute: 1 gives 20.001, 75 gives 20.075, 600 gives 20.6 and
        // 1439, the last minute of 24 hours, gives 21.439.
        for (const int minutes : {1, 75, 600, 1439})
            AppendReading(readings,
                          completeReading(start.addSecs(minutes * 60), 20 + minutes / 1000.0, 1));
        writeSettings(sqmSection);
        TIniFile(SettingsFileName()).WriteString("SQM", "File", readings);

        TMainForm form;
        form.show();
        QCOMPARE(form.EdtFileName->text(), QString::fromStdString(readings));
        // Tonight's four alone: neither the 8760 older readings nor the broken line adds a point.
        QCOMPARE(form.ChartPanel->PointCount(), 4);
        // The x axis is in milliseconds since the epoch; the first point is the reading one minute
        // after the start.
        QCOMPARE(form.ChartPanel->BrightnessSeries->at(0).x(),
                 static_cast<qreal>(start.addSecs(60).toMSecsSinceEpoch()));
        QCOMPARE(form.ChartPanel->BrightnessSeries->at(3).y(), 21.439);
        // The chart goes on growing from there.
        sqmsim::LeSimulator meter;
        form.EdtIP->setText(QStringLiteral("127.0.0.1"));
        // The model and the rest come from the [SQM] section written above; the simulator's port
        // is known only once it runs.
        form.EdtPort->setText(QString::number(meter.tcpPort()));
        QVERIFY(collectBoxes([&] { form.BtnRead->click(); }).isEmpty());
        QCOMPARE(form.ChartPanel->PointCount(), 5);
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestSite>(argc, argv);
}

#include "test_site.moc"
