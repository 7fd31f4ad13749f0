#include "app/QtText.h"

#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>

QString fromText(const std::string& Text)
{
    return QString::fromStdString(Text);
}

std::string toText(const QString& Text)
{
    return Text.toStdString();
}

std::string toPath(const QString& Text)
{
    return QFile::encodeName(Text).toStdString();
}

QString fromPath(const std::string& Path)
{
    return QFile::decodeName(QByteArray::fromStdString(Path));
}

int findIgnoringCase(const QComboBox* List, const QString& Text)
{
    for (int i = 0; i < List->count(); ++i) {
        if (List->itemText(i).compare(Text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString documentsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

TUtcTime utcOf(const QDateTime& Moment)
{
    return TUtcTime(std::chrono::milliseconds(Moment.toMSecsSinceEpoch()));
}

qint64 msSinceEpochOf(TDateTime Value)
{
    const double days = std::floor(Value);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    const auto ms = std::min<long long>(std::llround((Value - days) * 86400000.0), 86399999);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)))
        .toMSecsSinceEpoch();
}

TDateTime dateTimeOf(const QDateTime& Moment)
{
    const QDateTime local = Moment.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return encodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                          time.second(), time.msec());
}
