/*
 * Shows a modal box, plain or with the error icon, and returns once the user has closed it.
 */
#include "app/Messages.h"

#include "app/NightVision.h"

#include <QMessageBox>

void ShowMessageBox(QWidget* Parent, const QString& Text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(ApplicationTitle), Text,
                    QMessageBox::Ok, Parent);
    box.setObjectName(QStringLiteral("Message"));
    box.exec();
}

QString ApplicationErrorText(const QString& Message)
{
    // An ending of "!" (33), ")" (41) or "." (46) stays as it is, while a letter, a digit or "?"
    // (63) gets the point.
    if (!Message.isEmpty() && Message.back().unicode() > u'.')
        return Message + QLatin1Char('.');
    return Message;
}

void ShowApplicationErrorBox(QWidget* Parent, const QString& Message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle),
                    ApplicationErrorText(Message), QMessageBox::Ok, Parent);
    box.setObjectName(QStringLiteral("ApplicationError"));
    if (NightVisionActive())
        box.setIconPixmap(RedOnly(box.iconPixmap()));
    box.exec();
}
