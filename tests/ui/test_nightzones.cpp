// The night chart and the clocks: a site in another zone than the computer's,
// nights of a clock change, and readings files written under another locale.
// The computer runs on UTC here, as a server or a small board often does; a
// test that needs a computer clock that changes sets its own zone.
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "astro/TimeZone.h"
#include "output/SkyglowFile.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "settings/ReadingsFile.h"
#include "settings/SettingsFile.h"
#include "settings/SiteSettings.h"
#include "settings/SkyglowSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The computer's zone for the life of a test; no thread of the program may
// run meanwhile.
class TComputerZone {
public:
    explicit TComputerZone(const char* Zone)
    {
        if (const char* zone = std::getenv("TZ"))
            FSaved = zone;
        setZone(Zone);
    }
    ~TComputerZone() { setZone(FSaved ? FSaved->c_str() : nullptr); }
    TComputerZone(const TComputerZone&) = delete;
    TComputerZone& operator=(const TComputerZone&) = delete;

private:
    static void setZone(const char* Zone)
    {
        if (Zone != nullptr)
            setenv("TZ", Zone, 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> FSaved;
};

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

TUtcTime utcOf(const QDateTime& moment)
{
    return TUtcTime(milliseconds(moment.toMSecsSinceEpoch()));
}

// A reading taken at a moment, its local date-time that of the computer.
TReading readingAt(const QDateTime& moment, double brightness)
{
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    SetReadingTime(reading, utcOf(moment));
    reading.Serial = "00003911";
    reading.Protocol = "00000004";
    reading.Model = "00000003";
    reading.Feature = "00000057";
    reading.Brightness = brightness;
    reading.Temperature = 5;
    return reading;
}

TSite siteIn(const std::string& zone, double latitude, double longitude)
{
    TSite site;
    site.Location = "Somewhere";
    site.Latitude = latitude;
    site.Longitude = longitude;
    site.TimeZone = zone;
    site.InstrumentId = "ZONE-1";
    return site;
}

// The settings of a window that saves readings to a readings file and, when
// a skyglow folder is given, to skyglow files of a site.
void writeSettings(const std::string& readingsFile, const TSite& site,
                   const std::string& skyglowFolder)
{
    fs::create_directories(SettingsFolder());
    TIniFile settings(SettingsFileName());
    settings.WriteString("SQM", "File", readingsFile);
    SaveSite(SettingsFileName(), site);
    SaveSkyglowSettings(SettingsFileName(), {!skyglowFolder.empty(), skyglowFolder});
}

QList<qint64> pointTimes(const TNightChart& chart)
{
    QList<qint64> times;
    for (const QPointF& point : chart.BrightnessSeries->points())
        times << static_cast<qint64>(point.x());
    return times;
}

} // namespace

class TestNightZones : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        std::error_code ignored;
        fs::remove(SettingsFileName(), ignored);
    }

    // A night runs from local noon to local noon at the site, 23 to 25 hours
    // across a change of its clock, and its time axis is labelled at the
    // site's round hours, every four.
    void nightsInTheSitesZone_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("title");
        QTest::newRow("Adelaide, summer time ends")
            << "Australia/Adelaide" << utc(2026, 4, 4, 13, 0) << utc(2026, 4, 4, 1, 30)
            << utc(2026, 4, 5, 2, 30) << "Night of 2026-04-04 (Australia/Adelaide)";
        QTest::newRow("Adelaide, summer time begins")
            << "Australia/Adelaide" << utc(2026, 10, 3, 20, 0) << utc(2026, 10, 3, 2, 30)
            << utc(2026, 10, 4, 1, 30) << "Night of 2026-10-03 (Australia/Adelaide)";
        QTest::newRow("Madrid, summer time begins")
            << "Europe/Madrid" << utc(2026, 3, 29, 3, 0) << utc(2026, 3, 28, 11, 0)
            << utc(2026, 3, 29, 10, 0) << "Night of 2026-03-28 (Europe/Madrid)";
        QTest::newRow("Madrid, summer time ends")
            << "Europe/Madrid" << utc(2026, 10, 24, 23, 0) << utc(2026, 10, 24, 10, 0)
            << utc(2026, 10, 25, 11, 0) << "Night of 2026-10-24 (Europe/Madrid)";
        QTest::newRow("Kathmandu, a quarter-hour offset")
            << "Asia/Kathmandu" << utc(2026, 6, 1, 18, 0) << utc(2026, 6, 1, 6, 15)
            << utc(2026, 6, 2, 6, 15) << "Night of 2026-06-01 (Asia/Kathmandu)";
        QTest::newRow("the computer's own, UTC")
            << "" << utc(2026, 4, 4, 13, 0) << utc(2026, 4, 4, 12, 0) << utc(2026, 4, 5, 12, 0)
            << "Night of 2026-04-04";
        QTest::newRow("a zone the system does not know")
            << "Mars/Olympus_Mons" << utc(2026, 4, 4, 11, 0) << utc(2026, 4, 3, 12, 0)
            << utc(2026, 4, 4, 12, 0) << "Night of 2026-04-03";
    }

    void nightsInTheSitesZone()
    {
        QFETCH(QString, zone);
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QString, title);
        TNightChart chart;
        chart.SetTimeZone(zone.toStdString());
        chart.ShowNight(moment);
        QCOMPARE(chart.Start(), start);
        QCOMPARE(chart.End(), end);
        QCOMPARE(chart.Chart->title(), title);

        // The labels: 12:00, 16:00, ... 12:00 of the site's clock, each where
        // the site's clock shows it, the first at the night's start and the
        // last at its end.
        const TTimeZone clock = zone.startsWith(QLatin1String("Mars"))
                                    ? TTimeZone::System()
                                    : TTimeZone::FromName(zone.toStdString());
        const QStringList labels = chart.TimeAxis->categoriesLabels();
        QStringList shown;
        for (const QString& label : labels) {
            const auto at = static_cast<qint64>(chart.TimeAxis->endValue(label));
            const TLocalTime local = clock.ToLocal(TUtcTime(milliseconds(at)));
            const auto time = hh_mm_ss(local - floor<days>(local));
            QCOMPARE(QStringLiteral("%1:%2")
                         .arg(time.hours().count(), 2, 10, QLatin1Char('0'))
                         .arg(time.minutes().count(), 2, 10, QLatin1Char('0')),
                     label.trimmed());
            QCOMPARE(time.seconds().count(), 0);
            shown << label.trimmed();
        }
        QCOMPARE(shown,
                 (QStringList{"12:00", "16:00", "20:00", "00:00", "04:00", "08:00", "12:00"}));
        QCOMPARE(static_cast<qint64>(chart.TimeAxis->endValue(labels.first())),
                 start.toMSecsSinceEpoch());
        QCOMPARE(static_cast<qint64>(chart.TimeAxis->endValue(labels.last())),
                 end.toMSecsSinceEpoch());
        QCOMPARE(chart.TimeAxis->min(), static_cast<qreal>(start.toMSecsSinceEpoch()));
        QCOMPARE(chart.TimeAxis->max(), static_cast<qreal>(end.toMSecsSinceEpoch()));
    }

    // A computer on UTC, a site in Adelaide (UTC+10:30 in summer): the window
    // shows the site's night, dusk included, from both files.
    void windowShowsTheSitesNight()
    {
        TempDir folder;
        const TSite site = siteIn("Australia/Adelaide", -34.93, 138.6);
        const std::string readings = folder.file("SQMReadings.txt");
        const std::string skyglow = (folder.path() / "skyglow").string();
        writeSettings(readings, site, skyglow);

        TSkyglowFile writer(site, {skyglow, "SQM-LE", false});
        // Dusk at the site (19:15 there), midnight, and the small hours.
        writer.Append(readingAt(utc(2026, 4, 4, 8, 45), 18.2));
        writer.Append(readingAt(utc(2026, 4, 4, 13, 30), 21.3));
        // The readings file keeps the computer's time, UTC: an hour after
        // dusk, a reading the skyglow file has too, and one after its noon.
        AppendReading(readings, readingAt(utc(2026, 4, 4, 9, 45), 20.1));
        AppendReading(readings, readingAt(utc(2026, 4, 4, 13, 30), 21.3));
        AppendReading(readings, readingAt(utc(2026, 4, 5, 2, 40), 16.0));

        TMainForm form;
        form.show();
        form.LoadNight(utc(2026, 4, 4, 13, 0));
        TNightChart* chart = form.ChartPanel;
        QCOMPARE(chart->Start(), utc(2026, 4, 4, 1, 30));
        QCOMPARE(chart->End(), utc(2026, 4, 5, 2, 30));
        QCOMPARE(chart->Chart->title(), QStringLiteral("Night of 2026-04-04 (Australia/Adelaide)"));
        QCOMPARE(pointTimes(*chart), (QList<qint64>{utc(2026, 4, 4, 8, 45).toMSecsSinceEpoch(),
                                                    utc(2026, 4, 4, 9, 45).toMSecsSinceEpoch(),
                                                    utc(2026, 4, 4, 13, 30).toMSecsSinceEpoch()}));

        // Another site's zone is another night: it is loaded anew.
        QVERIFY(chart->SetTimeZone("Europe/Madrid"));
        QVERIFY(!chart->SetTimeZone("Europe/Madrid"));
        QCOMPARE(chart->Start(), utc(2026, 4, 4, 10, 0));
    }

    // The readings file's local times repeat an hour when the computer's clock
    // goes back: the file's order tells them apart, and where the night's
    // skyglow file has the readings, its UTC times stand.
    void theRepeatedHourOfAnAutumnNight_data()
    {
        QTest::addColumn<bool>("skyglow");
        QTest::newRow("readings file alone") << false;
        QTest::newRow("and a skyglow file from 02:40 summer time on") << true;
    }

    void theRepeatedHourOfAnAutumnNight()
    {
        QFETCH(bool, skyglow);
        const TComputerZone zone("Europe/Madrid");
        TempDir folder;
        TSite site = siteIn("Europe/Madrid", 40.4, -3.7);
        const std::string readings = folder.file("SQMReadings.txt");
        const std::string skyglowFolder = (folder.path() / "skyglow").string();
        writeSettings(readings, site, skyglow ? skyglowFolder : std::string());

        // Every 20 minutes from midnight to 04:00 summer time: 02:00 to 02:40
        // twice, at 00:00Z to 00:40Z and at 01:00Z to 01:40Z.
        QList<qint64> expected;
        TSkyglowFile writer(site, {skyglowFolder, "SQM-LE", false});
        for (QDateTime moment = utc(2026, 10, 24, 22, 0); moment <= utc(2026, 10, 25, 3, 0);
             moment = moment.addSecs(20 * 60)) {
            const TReading reading = readingAt(moment, 20 + moment.time().minute() / 100.0);
            AppendReading(readings, reading);
            if (skyglow && moment >= utc(2026, 10, 25, 0, 40))
                writer.Append(reading);
            expected << moment.toMSecsSinceEpoch();
        }
        // The file holds 02:00 twice, as the computer's clock showed it.
        const std::string text = readWholeFile(readings);
        const std::string twoOClock = dateTimeToText(encodeDateTime(2026, 10, 25, 2, 0)) + ",";
        QVERIFY(text.find(twoOClock) != text.rfind(twoOClock));

        TMainForm form;
        form.show();
        form.LoadNight(utc(2026, 10, 24, 23, 0));
        QCOMPARE(pointTimes(*form.ChartPanel), expected);
    }

    // A logger under the C locale writes ISO dates, the window under another
    // locale its own: both are drawn, and the lines that neither reads are
    // counted in the status bar.
    void aReadingsFileOfTwoLocales()
    {
        const std::string savedDate = shortDateFormat();
        const std::string savedTime = longTimeFormat();
        setDateTimeFormats("%d.%m.%Y", "%H:%M:%S");
        TempDir folder;
        const std::string readings = folder.file("SQMReadings.txt");
        const std::string rest = ",21.1,6.3,00003911,00000004,00000003,00000057,2\r\n";
        writeWholeFile(readings, std::string(ReadingsHeader) + "\r\n" + "2026-12-17 21:00:00" +
                                     rest + "17.12.2026 21:05:00" + rest + "12/17/2026 9:10:00 PM" +
                                     rest + "2026-12-17 21:15:00" + rest +
                                     "\r\n2026-12-17 21:20:00,21.1\r\n" + "17.12.2026 21:25:00" +
                                     rest);
        writeSettings(readings, TSite(), std::string());
        {
            TMainForm form;
            form.show();
            form.LoadNight(utc(2026, 12, 17, 22, 0));
            QCOMPARE(form.ChartPanel->PointCount(), 4);
            QCOMPARE(form.StatusNote->text(),
                     QStringLiteral("2 lines of the readings file could not be read."));
            QCOMPARE(form.StatusNote->toolTip(), QString::fromStdString(readings));

            // A night whose lines all read clears the note.
            writeWholeFile(readings, "2026-12-17 21:00:00" + rest);
            form.LoadNight(utc(2026, 12, 17, 22, 0));
            QCOMPARE(form.ChartPanel->PointCount(), 1);
            QVERIFY(form.StatusNote->text().isEmpty());
        }
        setDateTimeFormats(savedDate, savedTime);
    }
};

int main(int argc, char** argv)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return runUiTests<TestNightZones>(argc, argv);
}

#include "test_nightzones.moc"
