#include "app/PictureFile.h"

#include "app/Messages.h"
#include "app/NightVision.h"

#include <QFileDialog>
#include <QStandardPaths>

void SavePictureAs(QWidget* Parent, const QString& DialogName, const QString& Suggested,
                   const std::function<bool(const QString& FileName)>& Save)
{
    QFileDialog dialog(Parent, QStringLiteral("Save picture"));
    dialog.setObjectName(DialogName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setNameFilter(QStringLiteral("*.png"));
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog.selectFile(Suggested);
    PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    if (!Save(file))
        ShowMessageBox(Parent, QStringLiteral("Could not save the picture to ") + file);
}
