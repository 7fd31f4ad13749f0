#include "app/ScreenFit.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

QRect availableArea(const QWidget& window)
{
    const QScreen* display = window.screen();
    return display != nullptr ? display->availableGeometry() : QRect();
}

QMargins frameMargins(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

} // namespace

QRect ClientRoom(const QWidget& Window)
{
    const QRect area = availableArea(Window);
    return area.isEmpty() ? area : area.marginsRemoved(frameMargins(Window));
}

void FitToScreen(QWidget& Window, bool Centre)
{
    const QRect area = availableArea(Window);
    if (area.isEmpty())
        return;
    const QRect room = area.marginsRemoved(frameMargins(Window));
    const QSize size = Window.size().boundedTo(room.size()).expandedTo(Window.minimumSize());
    if (size != Window.size())
        Window.resize(size);
    QRect frame = Window.frameGeometry();
    if (Centre)
        frame.moveCenter(area.center());
    // The top left corner comes last: a window larger than the screen keeps
    // its title bar and its first controls in reach.
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    Window.move(frame.topLeft());
}
