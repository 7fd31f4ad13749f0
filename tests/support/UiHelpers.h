#pragma once

// Helpers for the window tests: Qt only, no test framework.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>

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
