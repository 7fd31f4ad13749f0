#pragma once

#include <QCursor>
#include <QGuiApplication>

// Shows a cursor for the whole application while it lives; the cursor in
// force before returns on every exit from its scope, errors included.
class TAutoCursor {
public:
    explicit TAutoCursor(Qt::CursorShape Cursor)
    {
        QGuiApplication::setOverrideCursor(QCursor(Cursor));
    }
    ~TAutoCursor() { QGuiApplication::restoreOverrideCursor(); }

    TAutoCursor(const TAutoCursor&) = delete;
    TAutoCursor& operator=(const TAutoCursor&) = delete;
};
