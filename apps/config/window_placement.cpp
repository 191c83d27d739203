// The window controller's placement of the window: full screen on the screen of the display
// that the display-setup step selects, back there whenever full screen is left.
#include "apps/config/window_controller.h"

namespace irvos::config {
namespace {

QRect listedBounds(const DisplayInfo& display) {
    // Listed bounds and screen frames share one system: pixels, origin at the top left.
    return QRectF(display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height).toRect();
}

}  // namespace

void WindowController::moveToDisplay(const DisplayInfo& display) {
    if (environment_.window.inFullScreen()) {
        // The move follows from the exit notification, to the display selected by then.
        onMainQueue([](WindowController& self) { self.environment_.window.toggleFullScreen(); });
        return;
    }
    moveWindow(display.id, listedBounds(display));
}

QRect WindowController::screenFrame(std::int64_t displayId, const QRect& fallback) const {
    const auto screens = environment_.screens.list();
    if (!screens) {
        return fallback;
    }
    for (const irvos::qt::ScreenInfo& screen : *screens) {
        if (screen.id == displayId) {
            return screen.frame;
        }
    }
    return fallback;
}

void WindowController::moveWindow(std::int64_t displayId, const QRect& fallback) {
    QScreen* target = nullptr;
    if (const auto screens = environment_.screens.list()) {
        for (const irvos::qt::ScreenInfo& screen : *screens) {
            if (screen.id == displayId) {
                target = screen.screen;
                break;
            }
        }
    }
    environment_.window.setFrame(screenFrame(displayId, fallback), target);
    onMainQueue([](WindowController& self) { self.environment_.window.toggleFullScreen(); });
}

void WindowController::moveToSelectedDisplay() {
    if (!displaySetupController_) {
        return;
    }
    if (const std::optional<DisplayInfo> selected = displaySetupController_->selectedDisplay()) {
        moveWindow(selected->id, listedBounds(*selected));
    }
}

void WindowController::windowDidEnterFullScreen() { environment_.window.orderFront(); }

void WindowController::windowDidExitFullScreen() {
    onMainQueue([](WindowController& self) { self.moveToSelectedDisplay(); });
}

}  // namespace irvos::config
