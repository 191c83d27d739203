/*
 * Builds the menu in two steps: createMenuEntries() reads the database, the trackers and the
 * launcher into plain entries, and makeQMenu() turns these into actions. Since the entries carry
 * their own state and profile, the second step needs none of those sources. A picked action hands
 * its entry back through the chosen callback.
 */
#include "apps/menu_bar/menu_model.h"

#include <syslog.h>

#include <QAction>
#include <QMenu>

#include "common/system_log.h"
#include "kit/veyra.h"

namespace irvos::menubar {
namespace {

MenuEntry item(std::string title, MenuAction action) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = action;
    return entry;
}

MenuEntry separator() {
    MenuEntry entry;
    entry.separator = true;
    return entry;
}

}  // namespace

std::vector<MenuEntry> createMenuEntries(const PersistenceManager& persistence, const DeviceLister& listDevices,
                                         const LumivoLauncher& lumivo) {
    std::vector<MenuEntry> entries;
    const auto active = persistence.getActiveProfile();
    entries.push_back(item("Preferences...", MenuAction::launchPreferences));
    entries.push_back(item("Check For Updates...", MenuAction::checkForUpdates));
    entries.push_back(separator());
    MenuEntry header = item("Calibration profiles", MenuAction::none);
    // Disabled because it serves as a heading: with the action none it also gets no handler in
    // makeQMenu().
    header.enabled = false;
    entries.push_back(header);
    for (const auto& profile : persistence.listProfiles()) {
        MenuEntry entry = item(profile->description(), MenuAction::setActiveProfile);
        entry.profile = profile;
        // With no active profile no entry is checked.
        entry.checked = active != nullptr && active->isEqual(profile.get());
        entries.push_back(entry);
    }

    std::set<std::string> devices;
    try {
        // Asked only after the profiles are in the list, so profiles can still be switched when
        // the trackers cannot be listed. Exceptions other than VeyraError pass on to the caller.
        devices = listDevices();
    } catch (const VeyraError& error) {
        irvos::common::write_system_log(LOG_ERR, std::string("Error trying to list devices: ") + error.what());
        return entries;
    }
    if (devices.empty()) {
        return entries;
    }
    entries.push_back(separator());
    entries.push_back(item("Create new profile", MenuAction::createProfile));
    entries.push_back(item("Setup Display", MenuAction::launchDisplaySetup));
    // The test needs a profile to run with, so a tracker alone does not bring this entry.
    if (persistence.getActiveProfile() != nullptr) {
        entries.push_back(item("Test Eye Tracking", MenuAction::launchTestCalibration));
    }
    // Reached only when a tracker is listed, so an installed program alone does not show the
    // entry.
    if (lumivo.isInstalled()) {
        MenuEntry entry = item("Lumivo", MenuAction::toggleLumivo);
        entry.checked = lumivo.isRunning();
        entries.push_back(entry);
    }
    return entries;
}

std::unique_ptr<QMenu> makeQMenu(const std::vector<MenuEntry>& entries,
                                 const std::function<void(const MenuEntry&)>& chosen, QAction** lumivoAction) {
    auto menu = std::make_unique<QMenu>();
    if (lumivoAction != nullptr) {
        *lumivoAction = nullptr;
    }
    for (const MenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        // Entries with an on/off state show it as a check mark.
        if (entry.action == MenuAction::setActiveProfile || entry.action == MenuAction::toggleLumivo) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
        }
        if (entry.action != MenuAction::none) {
            // The entry is captured by value, its shared profile included, so the handler stays
            // valid after the caller replaces its list. With the menu as context, the connection
            // ends when the menu is destroyed.
            QObject::connect(action, &QAction::triggered, menu.get(), [chosen, entry] { chosen(entry); });
        }
        if (entry.action == MenuAction::toggleLumivo && lumivoAction != nullptr) {
            *lumivoAction = action;
        }
    }
    return menu;
}

}  // namespace irvos::menubar
