// irvos-config: runs one flow of steps on one tracker in a full-screen window, as its command
// line says: <flow> --url <tracker URL> (docs/config-app.md).
#include <QApplication>
#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "apps/config/app_delegate.h"
#include "apps/config/config_window.h"
#include "apps/config/application_steps.h"
#include "apps/config/command_line.h"
#include "apps/config/termination.h"
#include "apps/config/window_controller.h"
#include "apps/qt_support/alert_presenter.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"
#include "apps/qt_support/main_queue_bridge.h"
#include "apps/qt_support/screens.h"
#include "common/persistence_manager.h"

int main(int argc, char** argv) {
    // The arguments as given, before Qt takes the options it knows out of argv.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const irvos::config::CommandLineCheck check = irvos::config::checkCommandLine(arguments);
    if (check.action == irvos::config::CommandLineAction::showHelp) {
        std::cout << irvos::config::usage();
        return 0;
    }
    if (check.action == irvos::config::CommandLineAction::refuse) {
        std::cerr << "irvos-config: " << check.reason << "\n" << irvos::config::usage();
        return 2;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Irvos Config");
    irvos::qt::MainQueueBridge mainQueue(application);
    irvos::qt::presentFrameworkAlertsWithQt();
    irvos::qt::presentAlertsOnStandardErrorWithoutAScreen();

    irvos::config::AppDelegate delegate(application);
    irvos::config::ConfigWindow window;
    window.resize(1024, 768);
    window.show();

    irvos::qt::QtScreens screens;
    irvos::config::ApplicationSteps steps(irvos::qt::steadyClock(), irvos::qt::displayFrameClock());
    const auto controller = irvos::config::WindowController::create(
        arguments, {window, steps, irvos::qt::steadyClock(), irvos::qt::displayFrameClock(), screens,
                    PersistenceManager::databasePath()});

    QTimer::singleShot(0, [&delegate, &controller] {
        delegate.applicationDidFinishLaunching();
        controller->awakeFromNib();
    });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    // A failure recorded on the way (an alert that ended the run, a refused save) makes the
    // status non-zero, however the event loop ended.
    return status != 0 ? status : irvos::config::exitStatus();
}
