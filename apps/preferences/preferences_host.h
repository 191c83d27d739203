// The preference host: a settings window that shows one preference pane, loaded from a
// plug-in file. Plug-in code is loaded only from an absolute path to a regular file in a
// folder that no one but its owner (root or the running user) can change.
#pragma once

#include <QMainWindow>
#include <QPluginLoader>

#include <filesystem>
#include <memory>
#include <string>

#include "apps/preferences/preference_pane.h"

namespace irvos::preferences {

struct LoadedPane {
    PreferencePane* pane = nullptr;  // null when the plug-in could not be loaded
    std::string error;               // why not, for the user; empty when loaded
};

// Checks and loads the pane plug-in at `path` with `loader` (which keeps it loaded).
LoadedPane loadPreferencePane(const std::filesystem::path& path, QPluginLoader& loader);

// The window with the pane's view in it; tells the pane that its view is loaded.
std::unique_ptr<QMainWindow> showPreferencePane(PreferencePane& pane);

}  // namespace irvos::preferences
