// Drags with the left mouse button on a widget, as a user does: a press, moves in steps of at
// most 20 points, a release. Positions are the widget's own.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>

namespace irvos::config::testing {

inline void sendMouse(QWidget& widget, QEvent::Type type, double x, double y, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    const QPointF local(x, y);
    QMouseEvent event(type, local, widget.mapTo(widget.window(), local), widget.mapToGlobal(local), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

inline void drag(QWidget& widget, double fromX, double toX, double y) {
    sendMouse(widget, QEvent::MouseButtonPress, fromX, y, Qt::LeftButton, Qt::LeftButton);
    const int steps = std::max(1, static_cast<int>(std::ceil(std::abs(toX - fromX) / 20)));
    for (int i = 1; i <= steps; ++i) {
        sendMouse(widget, QEvent::MouseMove, fromX + (toX - fromX) * i / steps, y, Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(widget, QEvent::MouseButtonRelease, toX, y, Qt::LeftButton, Qt::NoButton);
}

}  // namespace irvos::config::testing
