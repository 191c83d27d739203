// Screenshots of the apps' tests: a widget as it would appear, saved as a PNG in the build
// tree's screenshots/ folder (made when missing), to be looked at after a run.
#pragma once

#include <QString>
#include <filesystem>

class QWidget;

namespace irvos::qt::testing {

// <build>/screenshots
std::filesystem::path screenshotFolder();

// Lays the widget out when it was never shown (at its size, or its size hint when it has
// none), renders it (QWidget::grab) and writes <screenshots>/<name>.png. Answers the file, or
// an empty path when it could not be written.
std::filesystem::path saveScreenshot(QWidget& widget, const QString& name);

}  // namespace irvos::qt::testing
