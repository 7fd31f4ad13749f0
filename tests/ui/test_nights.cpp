// The nights in the window: the Nights view, the chart's cloudy readings and
// zoom, and the Sun and the Moon beside the last reading.
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "app/NightsDlg.h"
#include "astro/SunMoon.h"
#include "nights/NightSources.h"
#include "output/SkyglowFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace {

// The simulator's site, Madrid.
constexpr double Latitude = 40.45;
constexpr double Longitude = -3.73;
const char* const Zone = "Europe/Madrid";
// 2026-03-10T11:00:00Z, local noon: four nights from here, a waxing Moon
// in the evenings of the later ones.
constexpr std::int64_t FirstNoon = 1773140400;
constexpr int Nights = 4;

TSite madrid()
{
    TSite site;
    site.Latitude = Latitude;
    site.Longitude = Longitude;
    site.TimeZone = Zone;
    site.InstrumentId = "Nights-Test";
    return site;
}

sqmsim::NightSky cloudySky()
{
    sqmsim::NightSky sky;
    sky.Latitude = Latitude;
    sky.Longitude = Longitude;
    sky.CloudPattern = 3;
    sky.CloudShare = 0.3;
    return sky;
}

// Readings every five minutes of the simulator's sky, clouds included, as a
// brightness and a temperature a moment. The meter's noise is the same at
// every run (a fixed pattern number), so that what the tests find of the
// clouds does not change from one run to the next.
std::vector<TReading> simulatedReadings(const sqmsim::NightSky& sky, std::int64_t From,
                                        std::int64_t To)
{
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, sky.Noise);
    std::vector<TReading> readings;
    for (std::int64_t t = From; t < To; t += 300) {
        TReading reading;
        reading.Stage = TReadingStage::Complete;
        reading.TimeUtc = TUtcTime(std::chrono::seconds(t));
        const double brightness = sqmsim::skyBrightness(sky, double(t)) + noise(generator);
        reading.Brightness = std::round(brightness * 100) / 100;
        reading.Temperature = 4.5;
        reading.Model = "00000003";
        reading.Serial = "00003911";
        reading.Protocol = "00000004";
        reading.Feature = "00000057";
        readings.push_back(reading);
    }
    return readings;
}

// The nights' skyglow files in a folder, as the window writes them.
void writeSkyglowFiles(const fs::path& Folder, const std::vector<TReading>& Readings)
{
    TSkyglowOptions options;
    options.Folder = Folder.string();
    TSkyglowFile files(madrid(), options);
    for (const TReading& reading : Readings)
        files.Append(reading);
}

int pixelsNotRed(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qGreen(line[x]) > 8 || qBlue(line[x]) > 8 ? 1 : 0;
    }
    return count;
}

QImage imageOf(const TPicture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.Pixels.data()), picture.Width,
                  picture.Height, picture.Width * 4, QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// The rows of the list in the order shown, by one column's text.
QStringList column(const QTableWidget* table, int index)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, index)->text();
    return texts;
}

} // namespace

class TestNights : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        std::error_code ignored;
        fs::remove(SettingsFileName(), ignored);
    }

    // The Nights view sums up the skyglow files' nights as the command line
    // does, sorts them, draws the pictures, saves them and shows a chosen
    // night in the chart.
    void nightsViewOfTheSkyglowFiles()
    {
        const TempDir folder;
        const sqmsim::NightSky sky = cloudySky();
        const auto readings = simulatedReadings(sky, FirstNoon, FirstNoon + Nights * 86400);
        writeSkyglowFiles(folder.path() / "skyglow", readings);

        TMainForm form;
        form.show();
        // The site as "Site…" sets it: the chart follows its zone.
        form.Site = madrid();
        form.ChartPanel->SetTimeZone(Zone);
        form.ChartPanel->SetSite(form.Site.Position());
        form.EdtSkyglowFolder->setText(
            QString::fromStdString((folder.path() / "skyglow").string()));
        form.BtnNights->click();
        auto* dialog = form.findChild<TNightsDialog*>();
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Busy(), 60000);
        QCOMPARE(dialog->LblNightsStatus->text(), QStringLiteral("%1 nights.").arg(Nights));

        // What the core gives for the same files, value for value.
        const auto series = NightSeriesFromSkyglow({(folder.path() / "skyglow").string()});
        QCOMPARE(series.size(), std::size_t(1));
        const auto analysed = AnalyseReadings(series[0].Samples, series[0].Position);
        const auto expected =
            SummariseNights(analysed, series[0].Position, series[0].Zone, series[0].Meter);
        QCOMPARE(dialog->Summaries().size(), expected.size());
        QTableWidget* table = dialog->TblNights;
        QCOMPARE(table->rowCount(), static_cast<int>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const int row = static_cast<int>(i);
            QCOMPARE(table->item(row, 0)->text(), QString::fromStdString(expected[i].Night));
            QCOMPARE(table->item(row, 1)->text(), QString::number(expected[i].Readings));
            QVERIFY(expected[i].Darkest);
            QCOMPARE(table->item(row, 5)->text(), QString::number(*expected[i].Darkest, 'f', 2));
            QVERIFY(expected[i].ClearFraction);
            QCOMPARE(table->item(row, 8)->text(),
                     QString::number(std::round(*expected[i].ClearFraction * 100), 'f', 0));
        }

        // Sorted by darkness as numbers, then back by night.
        table->sortByColumn(5, Qt::DescendingOrder);
        QStringList darkest = column(table, 5);
        for (int row = 1; row < darkest.size(); ++row)
            QVERIFY(darkest[row - 1].toDouble() >= darkest[row].toDouble());
        table->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(column(table, 0).first(), QString::fromStdString(expected.front().Night));

        // The pictures are shown and saved as drawn.
        QVERIFY(!dialog->ImgHeatmap->pixmap().isNull());
        QVERIFY(!dialog->ImgHistogram->pixmap().isNull());
        const TempDir pictures;
        dialog->NightsTabs->setCurrentWidget(dialog->ImgHeatmap);
        const QString heatmap = QString::fromStdString((pictures.path() / "heatmap.png").string());
        QVERIFY(dialog->SavePicture(heatmap));
        const QImage saved(heatmap);
        QCOMPARE(saved.size(), QSize(dialog->Heatmap().Width, dialog->Heatmap().Height));
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
                 imageOf(dialog->Heatmap()).convertToFormat(QImage::Format_RGB32));
        dialog->NightsTabs->setCurrentWidget(dialog->TblNights);
        const QString list = QString::fromStdString((pictures.path() / "nights.png").string());
        QVERIFY(dialog->SavePicture(list));
        QVERIFY(!QImage(list).isNull());

        // The second night, chosen in the list, fills the window's chart with
        // its readings, the cloudy ones marked.
        table->selectRow(1);
        dialog->BtnShowNight->click();
        QVERIFY(form.ChartShown());
        TNightChart* chart = form.ChartPanel;
        const std::string night = expected[1].Night;
        QCOMPARE(chart->Start().toString(Qt::ISODate).left(10), QString::fromStdString(night));
        QCOMPARE(chart->PointCount(), static_cast<int>(expected[1].Readings));
        QTRY_VERIFY_WITH_TIMEOUT(!chart->CloudsPending(), 30000);
        int cloudy = 0;
        for (const TAnalysedReading& reading : analysed)
            cloudy +=
                reading.Clear == false && NightOf(reading.TimeUtc, series[0].Zone) == night ? 1 : 0;
        QVERIFY(cloudy > 0);
        QCOMPARE(chart->CloudySeries->count(), cloudy);
        QCOMPARE(chart->TemperatureSeries->at(0).y(), 4.5);
    }

    // In night vision the pictures are drawn in reds only.
    void nightsViewInNightVision()
    {
        const TempDir folder;
        const auto readings = simulatedReadings(cloudySky(), FirstNoon, FirstNoon + 2 * 86400);
        writeSkyglowFiles(folder.path(), readings);

        TNightsDialog dialog;
        dialog.SetNightVision(true);
        dialog.SetFiles({"", folder.path().string()});
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.Busy(), 60000);
        QCOMPARE(dialog.Summaries().size(), std::size_t(2));
        QCOMPARE(pixelsNotRed(imageOf(dialog.Heatmap())), 0);
        QCOMPARE(pixelsNotRed(imageOf(dialog.Histogram())), 0);
        dialog.SetNightVision(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.Busy(), 60000);
        QVERIFY(pixelsNotRed(imageOf(dialog.Heatmap())) > 0);
    }

    // What cannot be read is said in the view, never in a box that stops
    // the window.
    void nightsViewTellsWhatItCannotRead()
    {
        const TempDir folder;
        TNightsDialog dialog;
        dialog.show();
        // The readings file needs the site.
        const QList<TSeenBox> boxes = collectBoxes([&] {
            dialog.SetFiles({(folder.path() / "readings.txt").string(), ""});
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.Busy(), 60000);
        });
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog.LblNightsStatus->text().contains(QStringLiteral("site")));
        QCOMPARE(dialog.TblNights->rowCount(), 0);

        // A skyglow file that is not one names the file.
        const fs::path bad = folder.path() / "not-skyglow.dat";
        writeWholeFile(bad.string(), "# UTC Date & Time, Local Date & Time, Temperature\n");
        dialog.OpenSkyglow(QString::fromStdString(bad.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.Busy(), 60000);
        QVERIFY2(dialog.LblNightsStatus->text().contains(QStringLiteral("not-skyglow.dat")),
                 qPrintable(dialog.LblNightsStatus->text()));
    }

    // Without the site the chart cannot tell clouds; with it, the cloudy
    // readings are marked and the clear ones are not.
    void chartMarksCloudyReadings()
    {
        TNightChart chart;
        const sqmsim::NightSky sky = cloudySky();
        const std::int64_t noon = FirstNoon + 86400;
        std::vector<TNightPoint> points;
        for (const TReading& reading : simulatedReadings(sky, noon, noon + 86400))
            points.push_back({reading.TimeUtc.time_since_epoch().count(), reading.Brightness,
                              reading.Temperature});
        chart.SetTimeZone(Zone);
        chart.ShowNight(QDateTime::fromSecsSinceEpoch(noon + 12 * 3600));
        chart.SetPoints(points);
        QTRY_VERIFY_WITH_TIMEOUT(!chart.CloudsPending(), 30000);
        QCOMPARE(chart.CloudySeries->count(), 0);

        chart.SetSite(TGeoPosition{Latitude, Longitude, 0});
        QTRY_VERIFY_WITH_TIMEOUT(!chart.CloudsPending(), 30000);
        const int cloudy = static_cast<int>(chart.CloudySeries->count());
        QVERIFY(cloudy > 0);
        QVERIFY(cloudy < chart.PointCount() / 2);
        // Each mark sits on a reading of the line, most at a moment of a bank
        // (the edges of a bank are told less surely).
        int underBanks = 0;
        for (const QPointF& mark : chart.CloudySeries->points()) {
            QVERIFY(chart.BrightnessSeries->points().contains(mark));
            underBanks += sqmsim::cloudyAt(sky, mark.x() / 1000) ? 1 : 0;
        }
        QVERIFY2(underBanks * 3 >= cloudy * 2,
                 qPrintable(QStringLiteral("%1 of %2").arg(underBanks).arg(cloudy)));
    }

    // A drag across the chart zooms into a span, labelled more closely; a
    // new night shows whole again.
    void chartZoomsIntoASpan()
    {
        TNightChart chart;
        chart.resize(800, 500);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.SetTimeZone(Zone);
        chart.ShowNight(QDateTime::fromSecsSinceEpoch(FirstNoon + 12 * 3600));
        QCOMPARE(chart.TimeAxis->categoriesLabels().first(), QStringLiteral("12:00"));
        QCOMPARE(chart.TimeAxis->count(), 7);

        const QRectF area = chart.Chart->plotArea();
        const QPoint from(static_cast<int>(area.left() + area.width() * 0.4),
                          static_cast<int>(area.center().y()));
        const QPoint to(static_cast<int>(area.left() + area.width() * 0.55),
                        static_cast<int>(area.center().y()));
        QWidget* viewport = chart.ChartView->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        const double span = chart.TimeAxis->max() - chart.TimeAxis->min();
        QVERIFY2(span < 5 * 3600 * 1000.0, qPrintable(QString::number(span)));
        QVERIFY(chart.TimeAxis->count() >= 3);
        for (const QString& label : chart.TimeAxis->categoriesLabels())
            QVERIFY2(label.trimmed().endsWith(QStringLiteral(":00")), qPrintable(label));

        chart.ShowNight(QDateTime::fromSecsSinceEpoch(FirstNoon + 86400 + 12 * 3600));
        QCOMPARE(chart.TimeAxis->min(), static_cast<double>(chart.Start().toMSecsSinceEpoch()));
        QCOMPARE(chart.TimeAxis->count(), 7);
    }

    // With the site set, the Sun and the Moon of the reading's moment stand
    // beside it; without, nothing.
    void sunAndMoonBesideTheReading()
    {
        sqmsim::LeSimulator meter{sqmsim::MeterSettings{}};
        TMainForm form;
        form.show();
        form.CmbModel->setCurrentIndex(0);
        form.CmbModelChange();
        form.EdtIP->setText(QStringLiteral("127.0.0.1"));
        form.EdtPort->setText(QString::number(meter.tcpPort()));
        form.EdtTimeout->setText(QStringLiteral("5"));
        QVERIFY(collectBoxes([&] { form.BtnRead->click(); }).isEmpty());
        QCOMPARE(form.LblSky->text(), QString());

        form.Site = madrid();
        QVERIFY(collectBoxes([&] { form.BtnRead->click(); }).isEmpty());
        const QStringList lines = form.LblSky->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        const TSkyState sky = SkyAt(TGeoPosition{Latitude, Longitude, 0},
                                    std::chrono::time_point_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now()));
        // The reading was a moment ago: its Sun is within a tenth of a degree
        // of the Sun now.
        const double sun =
            lines[0].mid(4).chopped(1).replace(QChar(0x2212), QLatin1Char('-')).toDouble();
        QVERIFY2(std::abs(sun - sky.SunAltitude) < 0.2, qPrintable(lines[0]));
        QVERIFY(lines[1] == QStringLiteral("Day") || lines[1].contains(QStringLiteral("wilight")) ||
                lines[1] == QStringLiteral("Night"));
        QVERIFY2(lines[2].startsWith(QStringLiteral("Moon ")) &&
                     lines[2].endsWith(QStringLiteral(" % lit")),
                 qPrintable(lines[2]));

        form.BtnReset->click();
        QCOMPARE(form.LblSky->text(), QString());
    }
};

int main(int argc, char** argv)
{
    return runUiTests<TestNights>(argc, argv);
}

#include "test_nights.moc"
