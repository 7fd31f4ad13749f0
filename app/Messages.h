#pragma once

// The window's two ways of telling the user something: the message box of
// its handlers (no icon, one OK button) and the application-level error
// display (the error icon, the message with a point added). Both are real
// modal boxes captioned with the application's title.

#include <QString>

class QWidget;

// The title of the application: it captions every message box.
inline constexpr const char* ApplicationTitle = "Orvanto";

// The handlers' message box, named "Message".
void ShowMessageBox(QWidget* Parent, const QString& Text);

// The application-level error display: the message with a point added when
// its last character comes after "." in the character table.
QString ApplicationErrorText(const QString& Message);
void ShowApplicationErrorBox(QWidget* Parent, const QString& Message);
