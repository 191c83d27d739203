// The display chosen for one tracker, as the configuration database stores it: the display's
// number, its physical size and the tracker's horizontal offset on it. Immutable once built;
// the database hands it out as std::shared_ptr<const BasicDisplayArea>.
#pragma once

#include <cstdint>

class BasicDisplayArea {
public:
    BasicDisplayArea(std::int64_t id, std::int64_t width, std::int64_t height, double offsetX)
        : id_(id), width_(width), height_(height), offsetX_(offsetX) {}

    // The display's number, the same as DisplayInfo::id of that display.
    std::int64_t id() const { return id_; }
    // Millimetres.
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // Millimetres from the display's centre, positive to the right. Written as a 32-bit float,
    // so it reads back as that float widened (12.3f gives 12.300000190734863).
    double offsetX() const { return offsetX_; }

private:
    std::int64_t id_;
    std::int64_t width_;
    std::int64_t height_;
    double offsetX_;
};
