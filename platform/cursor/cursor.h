// The cursor layer: where the mouse pointer is and moving it, in global desktop coordinates
// with the origin at the top left of the desktop (the displays layer's system). Two forms: the
// X display named by $DISPLAY (XQueryPointer to read, XTest to move), and a recording fake for
// tests. Without an X display the X form logs once and does nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace irvos::cursor {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

class Cursor {
public:
    virtual ~Cursor() = default;
    // Nothing when the pointer's position cannot be read.
    virtual std::optional<Point> position() = 0;
    // False when the pointer could not be moved.
    virtual bool warp(Point target) = 0;
};

// The pointer of the X display named by $DISPLAY. The connection is opened on first use; when
// it cannot be opened, that is logged once and every call answers nothing / false.
std::unique_ptr<Cursor> make_x11_cursor();

// Remembers every warp and answers a position that tests set (a warp moves it too).
class RecordingCursor final : public Cursor {
public:
    std::optional<Point> position() override;
    bool warp(Point target) override;

    void set_position(std::optional<Point> position);
    std::vector<Point> warps() const;

private:
    mutable std::mutex mutex_;
    std::optional<Point> position_ = Point{};
    std::vector<Point> warps_;
};

// The layer's log lines go to `sink` instead of the system log; null restores the system log.
using LogSink = void (*)(const std::string& line);
void set_log_sink(LogSink sink);

}  // namespace irvos::cursor
