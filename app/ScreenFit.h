#pragma once

// Keeps a window on its screen: never larger than the screen's available
// area (the desktop's panels left out), and moved back inside it where it
// reaches beyond; centred on it when asked. A small screen, or one whose
// fonts and all are scaled up, would otherwise put the window's controls out
// of reach.

#include <QRect>

class QWidget;

// The room a window's client area has on its screen: the available area less
// the window's frame.
QRect ClientRoom(const QWidget& Window);

void FitToScreen(QWidget& Window, bool Centre);
