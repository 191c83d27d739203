// irvos-menu-bar: the status-bar item through which the user switches calibration profiles and
// starts the configuration steps (docs/menu-bar.md).
#include <QApplication>
#include <QTimer>
#include <iostream>
#include <string_view>

#include "apps/menu_bar/app_delegate.h"
#include "apps/qt_support/alert_presenter.h"
#include "apps/qt_support/main_queue_bridge.h"

// Sets up Qt, the queue bridge and the alert handling before it builds the delegate, since the
// launch uses them.
int main(int argc, char** argv) {
    // Answered before QApplication is constructed, so the help also works where Qt could not open
    // a display.
    if (argc > 1 && std::string_view(argv[1]) == "--help") {
        std::cout << "usage: irvos-menu-bar\n"
                     "  Shows the Irvos status item in the desktop's system tray: switch the active\n"
                     "  calibration profile, open the preferences, check for updates, start the\n"
                     "  configuration steps for the connected eye tracker, start or end Lumivo.\n"
                     "  It takes no arguments of its own (Qt's, such as -platform, are accepted).\n"
                     "  Exit status: 1 when it cannot run (no system tray, no configuration database).\n";
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Irvos Menu Bar");
    QApplication::setQuitOnLastWindowClosed(false);  // no window of its own; alerts come and go
    // Declared before the delegate and so destroyed after it.
    irvos::qt::MainQueueBridge mainQueue(application);
    irvos::qt::presentFrameworkAlertsWithQt();
    irvos::qt::presentAlertsOnStandardErrorWithoutAScreen();

    irvos::menubar::AppDelegate delegate;
    // The zero timer fires only once exec() runs. start() may end the application, and
    // QCoreApplication::exit() has no effect before the event loop has started.
    QTimer::singleShot(0, [&delegate] { delegate.start(); });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
