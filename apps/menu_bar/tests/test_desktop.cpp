/*
 * Runs a private Xvfb as a child process and learns its display name from the first line the child
 * prints. An empty display name marks a desktop that is not running, and the tray step checks it
 * before connecting. The tray is a client of that same server, so teardown closes its connection
 * first and ends the child second. Destruction goes through the same stop path, which does nothing
 * more once the server is gone.
 */
#include "apps/menu_bar/tests/test_desktop.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

namespace irvos::menubar::testing {

struct TestDesktop::Tray {
    Display* display = nullptr;
    ~Tray() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

TestDesktop::TestDesktop(int width, int height) {
    std::string xvfb;
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string candidate = std::string(folder) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) {
            xvfb = candidate;
            break;
        }
    }
    if (xvfb.empty()) {
        whyNot_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    // `-displayfd 1` lets Xvfb pick a free display number and write it to its standard output, so
    // parallel runs do not collide. `-noreset` keeps the server from resetting when its last
    // client leaves.
    server_ = std::make_unique<irvos::usbd::testing::ChildProcess>(
        xvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                       "tcp", "-noreset"});
    const std::string number = server_->started() ? server_->read_line() : std::string();
    if (number.empty()) {
        whyNot_ = "Xvfb did not tell its display number";
        return;
    }
    display_ = ":" + number;
}

TestDesktop::~TestDesktop() { stop(); }

int TestDesktop::stop() {
    tray_.reset();  // before the server goes: Xlib ends a process whose server vanished
    if (!server_) {
        return -1;
    }
    const int status = server_->stop(SIGTERM);
    server_.reset();
    display_.clear();
    return status;
}

bool TestDesktop::addSystemTray() {
    if (display_.empty()) {
        return false;
    }
    auto tray = std::make_unique<Tray>();
    tray->display = XOpenDisplay(display_.c_str());
    if (tray->display == nullptr) {
        return false;
    }
    Display* x = tray->display;
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(x, selection, window, CurrentTime);
    const bool owned = XGetSelectionOwner(x, selection) == window;
    XSync(x, False);
    // Kept even when the selection was not won. On success the connection must stay open, because
    // the X server drops a selection when its owner's client disconnects.
    tray_ = std::move(tray);
    return owned;
}

}  // namespace irvos::menubar::testing
