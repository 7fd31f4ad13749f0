#pragma once

// "Save picture…" wherever the window has it (the night chart, the Nights
// view): the file dialog in the user's pictures folder, then the picture
// written, a failure told in the message box.

#include <QString>

#include <functional>

class QWidget;

// Asks for a PNG file, suggesting Suggested, in a dialog named DialogName,
// and writes the picture there with Save, which returns false when it could
// not. Nothing happens when the user cancels.
void SavePictureAs(QWidget* Parent, const QString& DialogName, const QString& Suggested,
                   const std::function<bool(const QString& FileName)>& Save);
