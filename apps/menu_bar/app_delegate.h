// The menu-bar application: one status-bar item whose menu switches the active calibration
// profile, opens the preferences, checks for updates, starts steps of the configuration
// application for the connected tracker and starts or ends the gaze-trace application. The
// menu is rebuilt on every database change, every (debounced) change of the socket folder and
// every profile choice. Everything runs on the GUI thread.
#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/menu_bar/menu_model.h"
#include "common/persistence_manager.h"
#include "common/socket_listener.h"
#include "kit/veyra.h"
#include "platform/softwareupdate/software_update.h"

class QMenu;
class QAction;
class QSystemTrayIcon;
class QTimer;

namespace irvos::menubar {

// The running build's version, shown in the tool tip and compared with update feeds.
const std::string& buildVersion();

struct AppOptions {
    std::string databasePath = PersistenceManager::databasePath();
    // The database file is looked for this often: ten checks, then one more.
    std::chrono::milliseconds databaseCheckInterval{1000};
    // Ends the application with an exit status; default QCoreApplication::exit.
    std::function<void(int status)> quit;
    // Whether the desktop has a system tray to show the status item in; default
    // QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> systemTrayAvailable;
    // Lists the trackers; default the application's own VeyraApi.
    DeviceLister listDevices;
    // Starts crash reporting with the application's identifier; default CrashReporter::start.
    std::function<void(const std::string&)> startCrashReports;
    // Bounds each update fetch.
    std::chrono::milliseconds updateTimeout{30000};
};

class AppDelegate {
public:
    explicit AppDelegate(AppOptions options = {});
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Waits for the database file without blocking the GUI thread, then opens the database
    // and the client runtime and finishes launching. Ends with status 1, after saying why in
    // the log and on standard error, when the file never comes or the client runtime cannot be
    // started, and once the file is there, when the desktop has no system tray (the item could
    // never be reached; the user is told with an alert).
    void start();
    // The launch: update track and background check, crash reports, version line, status
    // item, menu, database subscription, "touch_warp" off, socket-folder watch.
    void applicationDidFinishLaunching();
    void applicationWillTerminate() {}

    void configUpdated();
    void deviceListChanged();
    std::vector<MenuEntry> createMenu() const;
    void choose(const MenuEntry& entry);

    // What tests look at.
    int databaseChecks() const { return databaseChecks_; }
    bool launched() const { return statusItem_ != nullptr; }
    QMenu* menu() const { return menu_.get(); }
    const std::vector<MenuEntry>& menuEntries() const { return entries_; }
    QAction* lumivoMenuItem() const { return lumivoMenuItem_; }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    softwareupdate::Updater& updater() { return *updater_; }
    int menuBuilds() const { return menuBuilds_; }

    static constexpr char kNoSystemTray[] =
        "No system tray is available on this desktop, so the Irvos menu bar cannot be shown.";

private:
    // Says why the application cannot go on, then ends it with status 1.
    void fail(const std::string& reason);
    void checkDatabaseFile();
    void databaseFound();
    void rebuildMenu();
    void setActiveProfile(const Profile& profile);
    void toggleLumivo();
    void checkForUpdates();
    void updateChecked(const softwareupdate::CheckResult& result);

    AppOptions options_;
    std::shared_ptr<SocketListener> socketListener_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::shared_ptr<VeyraApi> veyraApi_;
    std::unique_ptr<softwareupdate::Updater> updater_;
    std::unique_ptr<QTimer> databaseTimer_;
    int databaseChecks_ = 0;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> menu_;
    std::vector<MenuEntry> entries_;
    QAction* lumivoMenuItem_ = nullptr;  // the "Lumivo" entry of menu_, or null
    int menuBuilds_ = 0;
    // Update results arrive on their own threads; they reach this object through the main
    // queue only while it lives.
    std::shared_ptr<AppDelegate*> self_;
    std::shared_ptr<class ConfigSubscriber> subscriber_;
};

}  // namespace irvos::menubar
