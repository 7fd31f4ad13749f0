#pragma once

// Two small guards of the window's handlers: state that must come back on
// every way out of a scope, errors included.

#include <QWidget>

// Sets a flag for the life of a scope.
class TFlagGuard {
public:
    explicit TFlagGuard(bool& Flag)
        : FFlag(Flag)
    {
        FFlag = true;
    }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

// Enables a control when the scope ends.
class TEnableOnExit {
public:
    explicit TEnableOnExit(QWidget* Control)
        : FControl(Control)
    {}
    ~TEnableOnExit() { FControl->setEnabled(true); }
    TEnableOnExit(const TEnableOnExit&) = delete;
    TEnableOnExit& operator=(const TEnableOnExit&) = delete;

private:
    QWidget* FControl;
};
