// irvos-menu-bar: the status-bar item through which the user switches calibration profiles and
// starts the configuration steps (docs/menu-bar.md).
#include <QApplication>
#include <QTimer>

#include "apps/menu_bar/app_delegate.h"
#include "apps/qt_support/alert_presenter.h"
#include "apps/qt_support/main_queue_bridge.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Irvos Menu Bar");
    QApplication::setQuitOnLastWindowClosed(false);  // no window of its own; alerts come and go
    irvos::qt::MainQueueBridge mainQueue(application);
    irvos::qt::presentFrameworkAlertsWithQt();

    irvos::menubar::AppDelegate delegate;
    QTimer::singleShot(0, [&delegate] { delegate.start(); });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
