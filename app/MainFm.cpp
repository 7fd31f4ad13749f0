#include "app/MainFm.h"

TMainForm::TMainForm(QWidget* Owner)
    : QWidget(Owner)
{
    setObjectName("MainForm");
    setWindowTitle("Lumivar");
    resize(528, 524);
}
