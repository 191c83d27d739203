// The screens Qt shows windows on, each joined to the number under which the displays layer
// (and DisplayManager) lists the same display: the apps place windows by display number.
// QtScreens asks Qt and the displays layer; tests may use FakeScreens
// (apps/qt_support/testing) or the offscreen platform's screens.
#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

class QScreen;

namespace irvos::qt {

struct ScreenInfo {
    std::optional<std::int64_t> id;  // the display's number; none when no listed display has this screen's output
    QRect frame;                     // global, origin at the top left of the desktop
    QScreen* screen = nullptr;       // Qt's screen; null for screens that only a test made up
};

class Screens {
public:
    virtual ~Screens() = default;
    // Every screen in Qt's order; nothing when the platform gives no screen list.
    virtual std::optional<std::vector<ScreenInfo>> list() const = 0;
};

// QGuiApplication::screens(), joined by output name (QScreen::name()) to the displays layer's
// listing (XRandR, or the setting IRVOS_DISPLAYS). GUI thread.
class QtScreens : public Screens {
public:
    std::optional<std::vector<ScreenInfo>> list() const override;
};

}  // namespace irvos::qt
