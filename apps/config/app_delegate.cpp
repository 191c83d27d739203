#include "apps/config/app_delegate.h"

#include <QApplication>
#include <QKeyEvent>

#include "apps/config/termination.h"
#include "common/crash_reporter.h"

namespace irvos::config {

AppDelegate::AppDelegate(QApplication& application) : application_(application) {
    // The application ends through terminateApplication(), so that the request is final.
    application_.setQuitOnLastWindowClosed(false);
    QObject::connect(&application_, &QGuiApplication::lastWindowClosed, this, [] {
        if (applicationShouldTerminateAfterLastWindowClosed()) {
            terminateApplication();
        }
    });
}

AppDelegate::~AppDelegate() { applicationWillTerminate(); }

void AppDelegate::applicationDidFinishLaunching() {
    if (!monitoring_) {
        application_.installEventFilter(this);
        monitoring_ = true;
    }
    CrashReporter::start(kCrashReportIdentifier);
}

void AppDelegate::applicationWillTerminate() {
    if (monitoring_) {
        application_.removeEventFilter(this);
        monitoring_ = false;
    }
}

bool AppDelegate::handleKeyDown(const QEvent& event) {
    if (static_cast<const QKeyEvent&>(event).key() == Qt::Key_Escape) {
        terminateApplication();
    }
    return false;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Key presses reach the filter once for each widget they are offered to; the request to
    // terminate is made once.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        return handleKeyDown(*event);
    }
    return false;
}

}  // namespace irvos::config
