// The X pointer. XTest moves it the way a real device would (so the server sends the usual
// motion events); XWarpPointer is the fallback when the server lacks the XTest extension.
// Positions are root-window coordinates, which is the desktop's top-left system.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/cursor/cursor.h"

namespace irvos::cursor {
namespace internal {
// Defined in cursor.cpp and absent from cursor.h, so this declaration must match that definition
// by hand.
void log_line(const std::string& line);
}  // namespace internal

namespace {

// Both operations share one lazily opened connection and hold mutex_ for the whole call, so their
// requests and replies do not interleave.
class X11Cursor final : public Cursor {
public:
    ~X11Cursor() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    std::optional<Point> position() override {
        const std::lock_guard lock(mutex_);
        if (!open()) {
            return std::nullopt;
        }
        Window root_return = 0;
        Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int win_x = 0;
        int win_y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x,
                          &win_y, &mask) == False) {
            return std::nullopt;  // the pointer is on another screen of this display
        }
        return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
    }

    bool warp(Point target) override {
        const std::lock_guard lock(mutex_);
        // Rounding NaN or infinity to an integer has no defined result, so such targets are
        // refused before the conversion.
        if (!open() || !std::isfinite(target.x) || !std::isfinite(target.y)) {
            return false;
        }
        // lround takes halves away from zero: 10.5 becomes 11 and -0.5 becomes -1.
        const int x = static_cast<int>(std::lround(target.x));
        const int y = static_cast<int>(std::lround(target.y));
        if (has_xtest_) {
            // CurrentTime is 0, which as the delay argument means the motion happens at once.
            XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        } else {
            // With no source window the move is unconditional, and x and y count from the root
            // window's origin.
            XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        }
        // Waits until the server has processed the request, so a following position() sees the
        // move; False keeps queued events. True therefore does not promise the exact target, as
        // the server may clamp it to the screen.
        XSync(display_, False);
        return true;
    }

private:
    // Called with mutex_ held. The first attempt decides for good: later calls reuse the
    // connection or the failure, whatever DISPLAY becomes.
    bool open() {
        if (display_ != nullptr) {
            return true;
        }
        if (failed_) {
            return false;
        }
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0') {
            display_ = XOpenDisplay(name);
        }
        if (display_ == nullptr) {
            failed_ = true;
            // The log sink runs while mutex_ is held, so it must not call back into this cursor.
            internal::log_line(name == nullptr || *name == '\0'
                                   ? "Cursor: no X display (DISPLAY is not set); the pointer is not moved"
                                   : std::string("Cursor: cannot open X display ") + name +
                                         "; the pointer is not moved");
            return false;
        }
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // The call requires the four output arguments, but only the presence of the extension
        // matters here.
        has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == True;
        return true;
    }

    std::mutex mutex_;
    ::Display* display_ = nullptr;
    bool failed_ = false;
    // Meaningful only once display_ is set.
    bool has_xtest_ = false;
};

}  // namespace

std::unique_ptr<Cursor> make_x11_cursor() { return std::make_unique<X11Cursor>(); }

}  // namespace irvos::cursor
