#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// An up-down control bound to an edit field. The field takes any text; the
// arrows (and the arrow keys in the field) step the number within the range
// and write it into the field. The position is held within the range.
class TUpDown : public QWidget {
    Q_OBJECT

public:
    TUpDown(QLineEdit* Associate, int Min, int Max, int Increment, int Position,
            QWidget* Parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Increment() const { return FIncrement; }
    int Position() const { return FPosition; }

    // Holds the value within the range and writes it into the field.
    void SetPosition(int Value);

    // Steps by the increment times the count (negative steps down), starting
    // from the number in the field when it holds one within reach.
    void Step(int Count);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    QLineEdit* FAssociate;
    QToolButton* FUp;
    QToolButton* FDown;
    int FMin;
    int FMax;
    int FIncrement;
    int FPosition;
};
