#include "app/MainFm.h"

#include <QtTest>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void hasItsCaption()
    {
        TMainForm form;
        QCOMPARE(form.windowTitle(), QString("Lumivar"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
