// An X desktop of the test's own for the menu-bar program and the touch warp: an Xvfb on a free display
// number (stopped by its process id) and, when asked, a system tray: a window that owns the tray
// selection of screen 0, as a panel's tray does. The tray takes no icons; owning the selection is
// what tells a program that a tray exists.
#pragma once

#include <memory>
#include <string>

#include "usb/daemon/tests/child_process.h"

namespace irvos::menubar::testing {

class TestDesktop {
public:
    // One X screen of `width` x `height` pixels.
    explicit TestDesktop(int width = 1280, int height = 800);
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Empty when Xvfb is not installed or did not start; then `whyNot` says so.
    const std::string& display() const { return display_; }
    const std::string& whyNot() const { return whyNot_; }

    // Takes the tray selection; false when the display cannot be reached.
    bool addSystemTray();

    // Ends the server (SIGTERM) and answers its exit status; every program on the display
    // must have left it before (Xlib ends a process whose server went away).
    int stop();

private:
    struct Tray;
    std::unique_ptr<irvos::usbd::testing::ChildProcess> server_;
    std::string display_;
    std::string whyNot_;
    std::unique_ptr<Tray> tray_;
};

}  // namespace irvos::menubar::testing
