// window-shot: pictures of the main window for the documentation, taken
// after one reading from a simulated meter.
//
//   xvfb-run -a build/window-shot docs/window.png
//   xvfb-run -a build/window-shot --night --chart-only docs/night.png
//   xvfb-run -a build/window-shot --night --chart --night-vision docs/night-vision.png
//   xvfb-run -a build/window-shot --nights docs/nights.png
//
// --chart shows the night chart beside the panels; --night-vision turns the
// window red on black. --night sets a site (Madrid, its zone) and plays the
// whole of tonight, noon to noon, through the simulator's night sky into the
// night's skyglow file, which the window then loads into its chart;
// --chart-only takes the picture of the chart alone. --nights plays a season
// (autumn 2026, passing clouds) into the skyglow files and takes the picture
// of the Nights view over them, with the chart of one night beside it.

#include "app/MainFm.h"
#include "app/NightChart.h"
#include "app/NightsDlg.h"
#include "astro/TimeZone.h"
#include "meters/Dm_SQMLE.h"
#include "output/SkyglowFile.h"
#include "settings/SettingsFile.h"
#include "settings/SiteSettings.h"
#include "settings/SkyglowSettings.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/NightSky.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace {

using namespace std::chrono;

TSite demoSite()
{
    TSite site;
    site.Location = "Madrid - Casa de Campo";
    site.Latitude = 40.447;
    site.Longitude = -3.726;
    site.Elevation = 650;
    site.TimeZone = "Europe/Madrid";
    site.InstrumentId = "Lumivar-demo";
    site.DataSupplier = "Lumivar developers";
    return site;
}

// The sensor cools through the night and warms again by day.
double temperatureAt(TLocalTime local)
{
    const double hours = duration<double, std::ratio<3600>>(local - floor<days>(local)).count();
    return 7.5 + 5.5 * std::cos((hours - 15.0) / 24.0 * 2 * std::numbers::pi);
}

// Tonight in the site's zone, one reading every five minutes from local noon
// to the next noon, each taken from the simulator with its clock set to the
// reading's moment; returns the path of the night's file.
std::string playTonight(sqmsim::LeSimulator& simulator, const TSite& site,
                        const std::string& folder)
{
    const TTimeZone zone = TTimeZone::Named(site.TimeZone);
    const auto now = floor<milliseconds>(system_clock::now());
    const TLocalTime local = zone.ToLocal(now);
    const TLocalTime noon = floor<days>(local - hours(12)) + hours(12);
    const TUtcTime start = TUtcTime(noon.time_since_epoch() - seconds(zone.OffsetSeconds(now)));

    TSkyglowFile file(site, {folder, "SQM-LE", false});
    std::string path;
    TDmSQMLE meter;
    meter.Host = "127.0.0.1";
    meter.TcpPort = simulator.tcpPort();
    meter.TimeoutMs = 5000;
    for (TUtcTime moment = start; moment < start + hours(24); moment += minutes(5)) {
        sqmsim::MeterSettings settings = simulator.settings();
        settings.Night->StartUnixMs = moment.time_since_epoch().count();
        settings.Night->Anchor = steady_clock::now();
        settings.Temperature = std::round(temperatureAt(zone.ToLocal(moment)) * 10) / 10;
        simulator.setSettings(settings);
        TReading reading;
        TakeReading(meter, reading, moment == start);
        reading.TimeUtc = moment;
        path = file.Append(reading);
    }
    // The window's own reading is of now.
    sqmsim::MeterSettings settings = simulator.settings();
    settings.Night->StartUnixMs = now.time_since_epoch().count();
    settings.Night->Anchor = steady_clock::now();
    settings.Temperature = std::round(temperatureAt(local) * 10) / 10;
    simulator.setSettings(settings);
    return path;
}

// A season of nights, one reading every five minutes, straight from the
// simulator's sky with passing clouds, into the skyglow files.
void playSeason(const TSite& site, const std::string& folder)
{
    sqmsim::NightSky sky;
    sky.Latitude = *site.Latitude;
    sky.Longitude = *site.Longitude;
    sky.CloudPattern = 7;
    sky.CloudShare = 0.25;
    TSkyglowFile file(site, {folder, "SQM-LE", false});
    const TTimeZone zone = TTimeZone::Named(site.TimeZone);
    // 2026-09-01T12:00:00Z for 91 nights.
    const TUtcTime start = TUtcTime(seconds(1788264000));
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.Protocol = "00000004";
    reading.Model = "00000003";
    reading.Feature = "00000057";
    reading.Serial = "00003911";
    for (TUtcTime moment = start; moment < start + days(91); moment += minutes(5)) {
        const double unix = duration<double>(moment.time_since_epoch()).count();
        reading.TimeUtc = moment;
        reading.Brightness = std::round(sqmsim::noisySkyBrightness(sky, unix) * 100) / 100;
        reading.Temperature = std::round(temperatureAt(zone.ToLocal(moment)) * 10) / 10;
        file.Append(reading);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool chart = false;
    bool nightVision = false;
    bool night = false;
    bool chartOnly = false;
    bool nights = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chart") == 0)
            chart = true;
        else if (std::strcmp(argv[i], "--night-vision") == 0)
            nightVision = true;
        else if (std::strcmp(argv[i], "--night") == 0)
            night = true;
        else if (std::strcmp(argv[i], "--nights") == 0)
            nights = night = true;
        else if (std::strcmp(argv[i], "--chart-only") == 0)
            chartOnly = chart = true;
        else if (file == nullptr && argv[i][0] != '-')
            file = argv[i];
        else {
            file = nullptr;
            break;
        }
    }
    if (file == nullptr) {
        std::fprintf(stderr, "usage: window-shot [--chart] [--chart-only] [--night] "
                             "[--night-vision] [--nights] FILE.png\n");
        return 2;
    }
    const TempHome home;

    sqmsim::MeterSettings sky;
    sky.Brightness = 21.37;
    sky.Temperature = 4.6;
    if (night) {
        // The window shows the site's local time.
        setenv("TZ", "Europe/Madrid", 1);
        tzset();
        const TSite site = demoSite();
        sky.Night.emplace();
        sky.Night->Latitude = *site.Latitude;
        sky.Night->Longitude = *site.Longitude;
        sky.Night->Speed = 1;
    }
    sqmsim::LeSimulator meter(sky);
    if (night) {
        const TSite site = demoSite();
        const std::string folder = (home.path() / "Documents" / "Skyglow").string();
        std::filesystem::create_directories(SettingsFolder());
        SaveSite(SettingsFileName(), site);
        SaveSkyglowSettings(SettingsFileName(), {true, folder});
        if (nights) {
            playSeason(site, folder);
        } else {
            const std::string path = playTonight(meter, site, folder);
            std::printf("tonight's skyglow file: %s\n", path.c_str());
        }
    }

    QApplication application(argc, argv);
    TMainForm form;
    form.show();
    form.EdtIP->setText(QStringLiteral("127.0.0.1"));
    form.EdtPort->setText(QString::number(meter.tcpPort()));
    form.EdtTimeout->setText(QStringLiteral("5"));
    form.EdtFileName->setText(QStringLiteral("/home/observer/Documents/SQMReadings.txt"));
    form.SetChartShown(chart);
    form.SetNightVision(nightVision);
    int result = 1;
    QTimer::singleShot(200, [&] {
        form.BtnReadClick();
        // The bands are worked out on a thread of their own.
        QElapsedTimer waited;
        waited.start();
        while (form.ChartPanel->BandsPending() && waited.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (nights) {
            form.BtnNightsClick();
            auto* view = form.findChild<TNightsDialog*>();
            while (view->Busy() && waited.elapsed() < 120000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            view->CmbNightsSource->setItemText(
                0, QStringLiteral("Skyglow files in /home/observer/Documents/Skyglow"));
            view->TblNights->selectRow(40);
            view->BtnShowNightClick();
            view->move(form.frameGeometry().topRight() + QPoint(8, 0));
            waited.restart();
            while ((form.ChartPanel->BandsPending() || form.ChartPanel->CloudsPending()) &&
                   waited.elapsed() < 20000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            QTimer::singleShot(300, [&result, view, file] {
                result = view->grab().save(QString::fromLocal8Bit(file)) ? 0 : 1;
                QApplication::quit();
            });
            return;
        }
        // A folder as a user's would read, once the reading has gone to the
        // real one.
        form.EdtSkyglowFolder->setText(QStringLiteral("/home/observer/Documents/Skyglow"));
        form.EdtSkyglowFolder->setCursorPosition(0);
        QTimer::singleShot(300, [&] {
            QWidget* const shot = chartOnly ? static_cast<QWidget*>(form.ChartPanel) : &form;
            result = shot->grab().save(QString::fromLocal8Bit(file)) ? 0 : 1;
            QApplication::quit();
        });
    });
    QApplication::exec();
    return result;
}
