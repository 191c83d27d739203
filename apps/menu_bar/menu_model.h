// The status item's menu as a plain list of entries, built from the configuration database, a
// fresh tracker listing and the gaze-trace launcher; made into a QMenu separately.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/menu_bar/lumivo_launcher.h"
#include "common/persistence_manager.h"
#include "common/profile.h"

class QMenu;
class QAction;

namespace irvos::menubar {

enum class MenuAction {
    none,
    launchPreferences,
    checkForUpdates,
    setActiveProfile,
    createProfile,
    launchDisplaySetup,
    launchTestCalibration,
    toggleLumivo,
};

struct MenuEntry {
    bool separator = false;
    std::string title;
    MenuAction action = MenuAction::none;
    bool enabled = true;
    bool checked = false;
    std::shared_ptr<const Profile> profile;  // the profile a setActiveProfile entry stands for
};

// Lists the trackers; throws VeyraError when the listing fails.
using DeviceLister = std::function<std::set<std::string>()>;

// The entries in menu order: preferences, update check, the profiles, and, when a tracker is
// listed, the configuration steps and the gaze-trace entry. A failed listing is logged
// ("Error trying to list devices: <error>") and ends the menu after the profiles.
std::vector<MenuEntry> createMenuEntries(const PersistenceManager& persistence, const DeviceLister& listDevices,
                                         const LumivoLauncher& lumivo);

// The QMenu for `entries`; `chosen` is called with an entry when the user picks it.
// `lumivoAction` (when given) receives the QAction of the "Lumivo" entry, or null.
std::unique_ptr<QMenu> makeQMenu(const std::vector<MenuEntry>& entries,
                                 const std::function<void(const MenuEntry&)>& chosen,
                                 QAction** lumivoAction = nullptr);

}  // namespace irvos::menubar
