#include "app/UpDown.h"

#include "platform/Conversions.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

TUpDown::TUpDown(QLineEdit* Associate, int Min, int Max, int Increment, int Position,
                 QWidget* Parent)
    : QWidget(Parent)
    , FAssociate(Associate)
    , FUp(new QToolButton(this))
    , FDown(new QToolButton(this))
    , FMin(Min)
    , FMax(Max)
    , FIncrement(Increment)
    , FPosition(std::clamp(Position, Min, Max))
{
    setFocusPolicy(Qt::NoFocus);
    for (QToolButton* button : {FUp, FDown}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setIconSize(QSize(7, 7));
    }
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    FUp->setObjectName(QStringLiteral("Up"));
    FDown->setObjectName(QStringLiteral("Down"));
    connect(FUp, &QToolButton::clicked, this, [this] { Step(1); });
    connect(FDown, &QToolButton::clicked, this, [this] { Step(-1); });
    if (FAssociate != nullptr)
        FAssociate->installEventFilter(this);
}

void TUpDown::SetPosition(int Value)
{
    FPosition = std::clamp(Value, FMin, FMax);
    if (FAssociate != nullptr)
        FAssociate->setText(QString::number(FPosition));
}

void TUpDown::Step(int Count)
{
    // The field is the number the user sees, so stepping starts from it.
    int current = FPosition;
    if (FAssociate != nullptr) {
        int typed = 0;
        if (tryStrToInt(FAssociate->text().toStdString(), typed))
            current = std::clamp(typed, FMin, FMax);
    }
    const long long next =
        static_cast<long long>(current) + static_cast<long long>(Count) * FIncrement;
    SetPosition(static_cast<int>(std::clamp<long long>(next, FMin, FMax)));
}

bool TUpDown::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FAssociate && Event->type() == QEvent::KeyPress && isEnabled()) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TUpDown::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}
