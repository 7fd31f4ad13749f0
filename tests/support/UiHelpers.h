#pragma once

// Helpers for the window tests: Qt only, no test framework.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/TempDir.h"

// A message box that a test saw and closed.
struct TSeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Name; // objectName
};

// Runs an action; every modal message box that it opens is recorded and
// closed with its OK button, so the action can go on.
inline QList<TSeenBox> collectBoxes(const std::function<void()>& action)
{
    QList<TSeenBox> boxes;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->objectName()});
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    action();
    poll.stop();
    return boxes;
}

// Runs a Qt Test object as the whole program: the window reads and writes its
// settings and documents under a temporary home, and the offscreen platform's
// notes about window hints stay out of the test output.
template <typename Tests>
int runUiTests(int argc, char** argv)
{
    const TempHome home;
    // The offscreen platform's one screen is 800x600 unless it is told
    // otherwise: the tests get a desktop's, which the window is made for. A
    // test of a small screen sets up its own.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string_view(platform) == "offscreen") {
        const std::string config = (home.path() / "screen.json").string();
        writeWholeFile(config, R"({"screens": [{"name": "desktop", "x": 0, "y": 0, )"
                               R"("width": 1920, "height": 1080, "logicalDpi": 96, )"
                               R"("logicalBaseDpi": 96, "dpr": 1}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.contains(QLatin1String("does not support propagateSizeHints")))
                previous(type, context, text);
        });
    QApplication application(argc, argv);
    Tests tests;
    return QTest::qExec(&tests, argc, argv);
}
