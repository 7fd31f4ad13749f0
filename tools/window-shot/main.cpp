// window-shot: the main window after one reading from a simulated meter,
// saved as a picture for the documentation.
//
//   xvfb-run -a build/window-shot docs/window.png

#include "app/MainFm.h"
#include "tests/support/TempDir.h"
#include "tools/sqm-sim/LeSimulator.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window-shot FILE.png\n");
        return 2;
    }
    const TempHome home;

    sqmsim::MeterSettings night;
    night.Brightness = 21.37;
    night.Temperature = 4.6;
    sqmsim::LeSimulator meter(night);

    QApplication application(argc, argv);
    TMainForm form;
    form.show();
    form.EdtIP->setText(QStringLiteral("127.0.0.1"));
    form.EdtPort->setText(QString::number(meter.tcpPort()));
    form.EdtTimeout->setText(QStringLiteral("5"));
    form.EdtFileName->setText(QStringLiteral("/home/observer/Documents/SQMReadings.txt"));
    int result = 1;
    QTimer::singleShot(200, [&] {
        form.BtnReadClick();
        QTimer::singleShot(200, [&] {
            result = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
            QApplication::quit();
        });
    });
    QApplication::exec();
    return result;
}
