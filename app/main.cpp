#include "app/MainFm.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TMainForm MainForm;
    MainForm.show();
    return application.exec() == 0 ? 0 : 0;
}
