// The configuration application's colours: one dark palette of named colours given as 24-bit
// RGB numbers. Each colour is made once, on first use.
#pragma once

#include <QColor>
#include <cstdint>

namespace irvos::config {

class Palette {
public:
    // Components 0 to 255; alpha 1.
    static QColor fromRgb(int red, int green, int blue);
    // Red from bits 16-23, green from 8-15, blue from 0-7; higher bits are ignored.
    static QColor fromNetHex(std::int64_t value);

    static const QColor& backgroundColor();             // 0x121212
    static const QColor& calibrationBackgroundColor();  // 0x121212
    static const QColor& buttonBackgroundColor();       // 0x323232
    static const QColor& themeColor();                  // 0x0000FF
    static const QColor& whitishColor();                // 0xEEEEEE
    static const QColor& accentColor();                 // 0x008DBF
    static const QColor& accentHighlightColor();        // 0x00ACE9
    static const QColor& accentPressedColor();          // 0x00BEFF
};

}  // namespace irvos::config
