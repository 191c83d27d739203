/*
 * Fills the window with one stack of step views and reports full-screen changes. The toggle only
 * asks Qt for a state; the observer is told from changeEvent, so a change made by the user reaches
 * it in the same way.
 */
#include "apps/config/config_window.h"

#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace irvos::config {

ConfigWindow::ConfigWindow() : tabView_(new QStackedWidget(this)) {
    setWindowTitle("Irvos Config");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabView_);
}

void ConfigWindow::setFrame(const QRect& frame, QScreen* screen) {
    if (screen != nullptr) {
        winId();  // the native window, so that it can be given its screen
        windowHandle()->setScreen(screen);
    }
    setGeometry(frame);
}

void ConfigWindow::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}

void ConfigWindow::orderFront() {
    raise();
    activateWindow();
}

void ConfigWindow::setFullScreenObserver(std::function<void(bool entered)> observer) {
    fullScreenObserver_ = std::move(observer);
}

void ConfigWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !fullScreenObserver_) {
        return;
    }
    // The event carries the old state and the widget already has the new one. Minimising or
    // maximising sends the same event type, and comparing only the full-screen bit keeps those
    // changes from the observer.
    const bool was = (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen) != 0;
    const bool is = (windowState() & Qt::WindowFullScreen) != 0;
    if (was != is) {
        fullScreenObserver_(is);
    }
}

}  // namespace irvos::config
