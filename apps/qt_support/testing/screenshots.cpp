/*
 * Renders a widget to a PNG in the screenshot folder, first settling style and size if it is not
 * on screen.
 */
#include "apps/qt_support/testing/screenshots.h"

#include <QPixmap>
#include <QWidget>

namespace irvos::qt::testing {

std::filesystem::path screenshotFolder() { return IRVOS_SCREENSHOT_DIR; }

std::filesystem::path saveScreenshot(QWidget& widget, const QString& name) {
    std::error_code error;
    // A failure here is not reported by itself: without the folder the save fails and the caller
    // gets an empty path.
    std::filesystem::create_directories(screenshotFolder(), error);
    if (!widget.testAttribute(Qt::WA_WState_Created) || !widget.isVisible()) {
        widget.ensurePolished();
        if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) {
            widget.adjustSize();
        }
    }
    const std::filesystem::path file = screenshotFolder() / (name.toStdString() + ".png");
    if (!widget.grab().save(QString::fromStdString(file.string()), "PNG")) {
        return {};
    }
    return file;
}

}  // namespace irvos::qt::testing
