/*
 * Joins Qt's screens to the displays layer's listing by output name, keeping Qt's order.
 */
#include "apps/qt_support/screens.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/displays/displays.h"

namespace irvos::qt {

std::optional<std::vector<ScreenInfo>> QtScreens::list() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return std::nullopt;
    }
    // One listing for all screens: each may ask the X server.
    const irvos::displays::Listing listing = irvos::displays::list_displays();
    std::vector<ScreenInfo> result;
    result.reserve(static_cast<std::size_t>(screens.size()));
    for (QScreen* screen : screens) {
        ScreenInfo info;
        info.frame = screen->geometry();
        info.screen = screen;
        const std::string name = screen->name().toStdString();
        for (const irvos::displays::Display& display : listing.displays) {
            // A display without an output name is passed over, or it would match a screen whose
            // name is empty too. Without a match the screen is still listed, with id unset.
            if (!display.output.empty() && display.output == name) {
                info.id = display.id;
                break;
            }
        }
        result.push_back(info);
    }
    return result;
}

}  // namespace irvos::qt
