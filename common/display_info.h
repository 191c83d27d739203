// One display of the computer as the display listing reports it. A value record.
#pragma once

#include <cstdint>

struct DisplayRect {
    double x = 0;  // origin at the top left of the desktop, pixels
    double y = 0;
    double width = 0;
    double height = 0;
};

struct DisplaySize {
    double width = 0;  // millimetres
    double height = 0;
};

struct DisplayInfo {
    std::int64_t id = 0;   // the display's number (an unsigned 32-bit value widened)
    DisplayRect bounds;    // the display's rectangle on the desktop
    bool primary = false;  // the main display when the record was made
    DisplaySize size;      // physical size as the display reports it

    // The same display: only the numbers are compared, so a display keeps its identity when
    // its resolution or place on the desktop changes.
    friend bool operator==(const DisplayInfo& a, const DisplayInfo& b) { return a.id == b.id; }
};
