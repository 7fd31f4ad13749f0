// The window on a small screen: a netbook's 1024x600, once as it is and once
// with fonts and all scaled up by half, as a desktop set to large text does
// (the window's 528 pixels are then 792 of the screen's). The offscreen
// platform is given both screens side by side.
#include "app/MainFm.h"
#include "app/NightChart.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHelpers.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

bool within(const QRect& area, const QWidget& control)
{
    return area.contains(QRect(control.mapToGlobal(QPoint(0, 0)), control.size()));
}

} // namespace

class TestSmallScreen : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        std::error_code ignored;
        fs::remove(SettingsFileName(), ignored);
    }

    void fitsASmallScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("beside");
        QTest::newRow("1024x600") << 0 << true;
        QTest::newRow("1024x600, scaled by half") << 1 << false;
    }

    void fitsASmallScreen()
    {
        QFETCH(int, screen);
        QFETCH(bool, beside);
        QScreen* display = QGuiApplication::screens().value(screen);
        QVERIFY(display != nullptr);
        const QRect area = display->availableGeometry();
        // The premise: the panels and the chart side by side fit the first
        // screen, not the second.
        QCOMPARE(area.width() >= 528 + 420, beside);
        // The chart shown, as the settings remember it.
        fs::create_directories(SettingsFolder());
        writeWholeFile(SettingsFileName(), "[Window]\r\nChart=1\r\n");

        TMainForm form;
        form.setScreen(display);
        form.move(area.topLeft());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TNightChart* chart = form.ChartPanel;
        const auto onScreen = [&] {
            QVERIFY2(area.contains(form.frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(form.frameGeometry().x())
                                    .arg(form.frameGeometry().y())
                                    .arg(form.frameGeometry().width())
                                    .arg(form.frameGeometry().height())));
            QVERIFY(within(area, *form.BtnRead));
            QVERIFY(within(area, *form.BtnTimer));
            QVERIFY(within(area, *form.EdtMag));
            QVERIFY(within(area, *form.EdtTimestamp));
            QVERIFY(chart->isVisible());
            QVERIFY(area.contains(chart->window()->frameGeometry()));
            QVERIFY(within(area, *chart->BtnSavePicture));
        };
        onScreen();
        QCOMPARE(!chart->isWindow(), beside);
        if (beside)
            QVERIFY(chart->width() >= 420);

        // Hidden and shown again, the same.
        form.BtnChart->click();
        QVERIFY(!chart->isVisible());
        QVERIFY(area.contains(form.frameGeometry()));
        form.BtnChart->click();
        onScreen();

        if (!beside) {
            // Closing the chart's own window unticks its button, and the
            // window remembers it so.
            chart->close();
            QVERIFY(!form.BtnChart->isChecked());
            form.close();
            QVERIFY(readWholeFile(SettingsFileName()).find("Chart=0") != std::string::npos);
        }
    }
};

int main(int argc, char** argv)
{
    // Two screens of 1024x600; the second at 144 dots per inch against the
    // usual 96, which scales everything by half.
    const TempDir folder;
    const std::string config = folder.file("screens.json");
    writeWholeFile(config,
                   R"({"screens": [)"
                   R"({"name": "small", "x": 0, "y": 0, "width": 1024, "height": 600,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                   R"({"name": "small-large-text", "x": 1024, "y": 0, "width": 1024,)"
                   R"( "height": 600, "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})");
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    return runUiTests<TestSmallScreen>(argc, argv);
}

#include "test_smallscreen.moc"
