// irvos-preferences: the settings window that shows the preference pane (docs/preferences.md).
// A pane that is missing or refused is reported, and the program ends with status 1.
#include <syslog.h>

#include <QApplication>
#include <QPluginLoader>

#include <cstdio>
#include <memory>
#include <string_view>

#include "apps/preferences/preferences_host.h"
#include "apps/qt_support/alert_presenter.h"
#include "apps/qt_support/main_queue_bridge.h"
#include "common/system_log.h"
#include "platform/paths/paths.h"

namespace {

// In the system log and on the standard error (one line, "irvos-preferences: <message>",
// terminal or not), and to the user; a platform without a screen (offscreen, minimal) has no
// one to answer an alert, so it only gets the first two.
void report(const std::string& message) {
    irvos::common::write_system_log(LOG_ERR, message, irvos::common::StandardError::kAlways);
    if (!irvos::qt::platformHasNoScreen()) {
        irvos::qt::alertPresenter()->present({QString::fromStdString(message), {}, "OK"});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--help") {
        std::printf("usage: irvos-preferences\n"
                    "  Shows the Irvos preference pane: calibration profiles (list, select, delete) and the\n"
                    "  configuration steps. It takes no arguments of its own (Qt's, such as -platform, are\n"
                    "  accepted). Exit status: 1 when the pane is missing or refused.\n");
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Irvos Preferences");
    irvos::qt::MainQueueBridge mainQueue(application);
    irvos::qt::presentFrameworkAlertsWithQt();

    QPluginLoader loader;
    const irvos::preferences::LoadedPane loaded =
        irvos::preferences::loadPreferencePane(irvos::paths::preference_pane_plugin(), loader);
    if (loaded.pane == nullptr) {
        report(loaded.error);
        return 1;
    }
    const std::unique_ptr<QMainWindow> window = irvos::preferences::showPreferencePane(*loaded.pane);
    return QApplication::exec();
}
