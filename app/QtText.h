#pragma once

// The small conversions between the core's values and the toolkit's: texts
// (the core's are UTF-8), paths (the file system's own bytes, whatever the
// locale), the core's date-time values and moments, and the lookups the
// window's lists and dialogs share.

#include "platform/DateTime.h"
#include "reading/Reading.h"

#include <QDateTime>
#include <QString>

#include <string>

class QComboBox;

QString fromText(const std::string& Text);
std::string toText(const QString& Text);

// Paths go to the system as the file system's own bytes, and come back from
// it the same way.
std::string toPath(const QString& Text);
QString fromPath(const std::string& Path);

// The entry whose text equals Text without regard to case; -1 when none does.
int findIgnoringCase(const QComboBox* List, const QString& Text);

// The user's documents folder with a "/" at its end; empty when there is none.
QString documentsFolder();

TUtcTime utcOf(const QDateTime& Moment);
// The moment that a local date-time value of this computer stands for.
qint64 msSinceEpochOf(TDateTime Value);
// The local date-time value of this computer for a moment.
TDateTime dateTimeOf(const QDateTime& Moment);
