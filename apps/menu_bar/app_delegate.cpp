/*
 * Runs the status item from start-up to its menu actions. A timer looks for the database file;
 * once it is there, the database and, unless a lister was supplied, the client runtime are opened,
 * and the launch builds the item, its menu and the subscriptions. Database notifications,
 * socket-folder changes and profile choices then meet in rebuildMenu(), while a picked entry comes
 * back through choose(). The callbacks given to the updater, the database and the socket listener
 * hold weak pointers to self_, so they do nothing once the delegate is gone.
 */
#include "apps/menu_bar/app_delegate.h"

#include <syslog.h>

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <filesystem>

#include "apps/menu_bar/update_track.h"
#include "apps/qt_support/alert_presenter.h"
#include "common/app_launcher.h"
#include "common/config_updated_delegate.h"
#include "common/crash_reporter.h"
#include "common/dispatch_utils.h"
#include "common/system_log.h"
#include "platform/dispatch/queue.h"
#include "src/api/irvos.h"

namespace irvos::menubar {

namespace {

constexpr char kCrashReportIdentifier[] = "5e8b1a7c3f9d26e04b8a1c7e3d5f9b22";
// The first check runs at once in start(), so with the default interval of 1000 ms the eleventh
// comes about ten seconds later.
constexpr int kDatabaseChecks = 11;  // ten checks a wait apart, then one more

void log(const std::string& line) { irvos::common::write_system_log(LOG_ERR, line); }

}  // namespace

const std::string& buildVersion() {
    static const std::string version = IRVOS_BUILD_VERSION;
    return version;
}

// owner_ refers to a holder of the raw pointer, not to the delegate itself: a successful lock
// shows that the delegate still exists but does not prolong its life. This relies on notifications
// arriving on the GUI thread, where the delegate is also destroyed.
class ConfigSubscriber : public ConfigUpdatedDelegate {
public:
    explicit ConfigSubscriber(std::weak_ptr<AppDelegate*> owner) : owner_(std::move(owner)) {}
    void configUpdated() override {
        if (const auto owner = owner_.lock()) {
            (*owner)->configUpdated();
        }
    }

private:
    std::weak_ptr<AppDelegate*> owner_;
};

// Fills in the hooks the caller left empty, so that later code can call them without a test.
// listDevices stays empty here, because its default needs the client runtime, which
// databaseFound() creates.
AppDelegate::AppDelegate(AppOptions options)
    : options_(std::move(options)),
      socketListener_(std::make_shared<SocketListener>()),
      self_(std::make_shared<AppDelegate*>(this)) {
    if (!options_.quit) {
        options_.quit = [](int status) { QCoreApplication::exit(status); };
    }
    if (!options_.systemTrayAvailable) {
        options_.systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    if (!options_.startCrashReports) {
        options_.startCrashReports = [](const std::string& identifier) { CrashReporter::start(identifier); };
    }
}

// Both pointers are null when the launch was never reached. self_ is declared after updater_ and
// so is destroyed before it, which means a result that arrives while the updater is torn down
// finds no owner.
AppDelegate::~AppDelegate() {
    if (persistenceManager_ && subscriber_) {
        persistenceManager_->unsubscribeConfigUpdates(subscriber_);
    }
}

// quit returns to its caller: by default it only asks the event loop to end, so callers must
// return straight afterwards.
void AppDelegate::fail(const std::string& reason) {
    irvos::common::write_system_log(LOG_ERR, reason, irvos::common::StandardError::kAlways);
    options_.quit(1);
}

void AppDelegate::start() {
    databaseTimer_ = std::make_unique<QTimer>();
    databaseTimer_->setTimerType(Qt::PreciseTimer);
    databaseTimer_->setInterval(static_cast<int>(options_.databaseCheckInterval.count()));
    QObject::connect(databaseTimer_.get(), &QTimer::timeout, [this] { checkDatabaseFile(); });
    checkDatabaseFile();
    // If the check above has already opened the database, persistenceManager_ is set and no
    // waiting is needed.
    if (databaseTimer_ && databaseChecks_ < kDatabaseChecks && !persistenceManager_) {
        databaseTimer_->start();
    }
}

void AppDelegate::checkDatabaseFile() {
    ++databaseChecks_;
    std::error_code error;
    // With the error_code overload a path that cannot be examined yields false instead of an
    // exception, and so counts as one more missed check.
    if (std::filesystem::exists(options_.databasePath, error)) {
        // Stopped before the launch, so that no later tick can open the database a second time.
        databaseTimer_->stop();
        databaseFound();
        return;
    }
    if (databaseChecks_ >= kDatabaseChecks) {
        databaseTimer_->stop();
        fail("The configuration database " + options_.databasePath + " does not exist, so the Irvos menu bar ends.");
    }
}

void AppDelegate::databaseFound() {
    if (!options_.systemTrayAvailable()) {
        // Told once, as an alert (on standard error where no screen could show one), instead
        // of running where no one can reach the item.
        log(kNoSystemTray);
        irvos::qt::alertPresenter()->present({kNoSystemTray, {}, "OK"});
        options_.quit(1);
        return;
    }
    persistenceManager_ = PersistenceManager::create(options_.databasePath);
    // A lister supplied in the options means that the client runtime is never created and
    // veyraApi_ stays null.
    if (!options_.listDevices) {
        try {
            veyraApi_ = VeyraApi::create();
        } catch (const VeyraError&) {
            fail("Unable to create veyra api");
            return;
        }
        // The lambda holds its own shared pointer, so the runtime lives at least as long as the
        // lister that uses it.
        options_.listDevices = [api = veyraApi_] { return api->listDevices(); };
    }
    applicationDidFinishLaunching();
}

void AppDelegate::applicationDidFinishLaunching() {
    std::weak_ptr<AppDelegate*> weak = self_;
    updater_ = std::make_unique<softwareupdate::Updater>(
        buildVersion(),
        [weak](const softwareupdate::CheckResult& result) {
            // The weak pointer is locked inside the queued block, not when the result arrives,
            // because the delegate may be destroyed between the two.
            irvos::dispatch::main_queue().async([weak, result] {
                if (const auto owner = weak.lock()) {
                    (*owner)->updateChecked(result);
                }
            });
        },
        options_.updateTimeout);
    applyUpdateTrack(*updater_);
    updater_->checkInBackground();

    options_.startCrashReports(kCrashReportIdentifier);

    irvos_version_t version{};
    // This is the version the Irvos library reports through its API, not buildVersion(); if the
    // call fails, the line is left out and the launch goes on.
    if (irvos_get_api_version(&version) == IRVOS_ERROR_NO_ERROR) {
        log("Version " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
            std::to_string(version.revision));
    }

    statusItem_ = std::make_unique<QSystemTrayIcon>();
    const QPixmap icon(":/AppIcon");
    if (!icon.isNull()) {
        // The picture is fitted into 16 by 16 without distortion: one of 64 by 32 pixels becomes
        // 16 by 8.
        statusItem_->setIcon(QIcon(icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    if (!buildVersion().empty()) {
        statusItem_->setToolTip(QString::fromStdString("Irvos Eye Tracking Software version " + buildVersion()));
    }
    rebuildMenu();
    statusItem_->show();

    // Subscribed only once the item and its first menu exist, since a notification rebuilds that
    // menu. The member keeps the same object for the destructor to unsubscribe.
    subscriber_ = std::make_shared<ConfigSubscriber>(weak);
    persistenceManager_->subscribeConfigUpdates(subscriber_);

    if (!persistenceManager_->setFeatureEnabled("touch_warp", false)) {
        log("Failed turning off touch warp");
    }

    // Each call lists the trackers again and rebuilds the menu, so the debounce spares that work
    // during a burst of folder changes.
    socketListener_->run(DispatchUtils::debounce(1000, irvos::dispatch::main_queue(), [weak] {
        if (const auto owner = weak.lock()) {
            (*owner)->deviceListChanged();
        }
    }));
}

void AppDelegate::configUpdated() {
    if (statusItem_) {
        rebuildMenu();
    }
}

void AppDelegate::deviceListChanged() {
    log("Device connected or disconnected");
    if (statusItem_) {
        rebuildMenu();
    }
}

std::vector<MenuEntry> AppDelegate::createMenu() const {
    return createMenuEntries(*persistenceManager_, options_.listDevices, LumivoLauncher::shared());
}

void AppDelegate::rebuildMenu() {
    entries_ = createMenu();
    // makeQMenu() also resets lumivoMenuItem_, so it points into the new menu, or is null, before
    // the old menu goes.
    auto menu = makeQMenu(entries_, [this](const MenuEntry& entry) { choose(entry); }, &lumivoMenuItem_);
    // The item is switched to the new menu before the old one is released, so it never refers to a
    // deleted menu.
    statusItem_->setContextMenu(menu.get());
    // The old menu may be the one whose entry is being handled: let Qt drop it afterwards.
    if (menu_) {
        menu_.release()->deleteLater();
    }
    menu_ = std::move(menu);
    ++menuBuilds_;
}

// The entry may be an element of entries_, which setActiveProfile() replaces, so nothing may read
// it after that call.
void AppDelegate::choose(const MenuEntry& entry) {
    switch (entry.action) {
        case MenuAction::launchPreferences:
            AppLauncher::launchPreferences();
            break;
        case MenuAction::checkForUpdates:
            checkForUpdates();
            break;
        case MenuAction::setActiveProfile:
            if (entry.profile) {
                setActiveProfile(*entry.profile);
            }
            break;
        case MenuAction::createProfile:
            AppLauncher::launchConfigFlowForFirstDeviceFound("-N");
            break;
        case MenuAction::launchDisplaySetup:
            AppLauncher::launchConfigFlowForFirstDeviceFound("-S");
            break;
        case MenuAction::launchTestCalibration:
            AppLauncher::launchConfigFlowForFirstDeviceFound("-T");
            break;
        case MenuAction::toggleLumivo:
            toggleLumivo();
            break;
        case MenuAction::none:
            break;
    }
}

void AppDelegate::setActiveProfile(const Profile& profile) {
    // Zero means failure. The menu is rebuilt even then, because Qt has already flipped the check
    // mark of the picked entry and the rebuild sets the marks from the database again.
    if (persistenceManager_->setActiveProfile(profile) == 0) {
        log("Failed to set " + profile.name() + " as active profile");
    }
    if (statusItem_) {
        rebuildMenu();
    }
}

void AppDelegate::toggleLumivo() {
    const LumivoLauncher& lumivo = LumivoLauncher::shared();
    // Stays false both after a request to end and after a failed launch.
    bool on = false;
    if (lumivo.isRunning()) {
        lumivo.terminateAll();
    } else {
        on = lumivo.launch();
    }
    if (lumivoMenuItem_ != nullptr) {
        // Overrides the flip Qt made on the click: if the launch is refused, the click has ticked
        // the entry and this clears it. setChecked() does not emit triggered, so it cannot start
        // another toggle.
        lumivoMenuItem_->setChecked(on);
    }
}

void AppDelegate::checkForUpdates() {
    applyUpdateTrack(*updater_);
    updater_->checkOnRequest();
}

void AppDelegate::updateChecked(const softwareupdate::CheckResult& result) {
    using Kind = softwareupdate::CheckResult::Kind;
    irvos::qt::Alert alert;
    alert.buttonTitle = "OK";
    switch (result.kind) {
        case Kind::newer:
            log("Update available: version " + result.version);
            alert.message = "A new version of the Irvos Eye Tracking Software is available";
            alert.informativeText = QString::fromStdString("Version " + result.version + " is available; you have " +
                                                           buildVersion() +
                                                           ". Install it with your system's package manager.");
            break;
        case Kind::upToDate:
            // The silent check at launch shows an alert only for a newer version; the other two
            // outcomes are shown just when the user asked.
            if (!result.onRequest) return;
            alert.message = "You're up to date!";
            alert.informativeText = QString::fromStdString("Irvos Eye Tracking Software " + buildVersion() +
                                                           " is the newest version available.");
            break;
        case Kind::failed:
            log("Update check failed: " + result.error);
            if (!result.onRequest) return;
            alert.message = "Update check failed";
            alert.informativeText = QString::fromStdString(result.error);
            break;
    }
    irvos::qt::alertPresenter()->present(alert);
}

}  // namespace irvos::menubar
