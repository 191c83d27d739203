/*
 * Turns 24-bit numbers into QColor values: fromNetHex splits a number into components and fromRgb
 * scales them. The named colours are function-local statics, which C++ initialises once even when
 * threads race for the first call.
 */
#include "apps/config/palette.h"

namespace irvos::config {

// Dividing by 255.0 keeps the fraction; integer division would turn every component from 0 to 254
// into 0.
QColor Palette::fromRgb(int red, int green, int blue) {
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), 1.0f);
}

// For example, 0x008DBF gives red 0, green 141 and blue 191, which fromRgb scales to 0, about
// 0.553 and about 0.749.
QColor Palette::fromNetHex(std::int64_t value) {
    return fromRgb(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                   static_cast<int>(value & 255));
}

const QColor& Palette::backgroundColor() {
    static const QColor color = fromNetHex(0x121212);
    return color;
}

const QColor& Palette::calibrationBackgroundColor() {
    static const QColor color = fromNetHex(0x121212);
    return color;
}

const QColor& Palette::buttonBackgroundColor() {
    static const QColor color = fromNetHex(0x323232);
    return color;
}

const QColor& Palette::themeColor() {
    static const QColor color = fromNetHex(0x0000FF);
    return color;
}

const QColor& Palette::whitishColor() {
    static const QColor color = fromNetHex(0xEEEEEE);
    return color;
}

const QColor& Palette::accentColor() {
    static const QColor color = fromNetHex(0x008DBF);
    return color;
}

const QColor& Palette::accentHighlightColor() {
    static const QColor color = fromNetHex(0x00ACE9);
    return color;
}

const QColor& Palette::accentPressedColor() {
    static const QColor color = fromNetHex(0x00BEFF);
    return color;
}

}  // namespace irvos::config
