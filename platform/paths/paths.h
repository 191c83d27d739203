// The fixed folders of the system, each with an environment override so that tests and
// unprivileged runs use their own folders instead of the system's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace irvos::paths {

// Folder of tracker and service sockets: $IRVOS_RUN_DIR, default "/var/run".
std::filesystem::path run_dir();

// A socket or file named `name` inside the run folder.
std::filesystem::path in_run_dir(std::string_view name);

// Folder in which a server of the service socket ("irvos-vysp://") makes that socket:
// $IRVOS_SERVICE_SOCKET_DIR, default the run folder, where clients look for it. An engine that
// may not write the run folder (a system service under its own account) makes it in a folder of
// its own, which a link in the run folder names.
std::filesystem::path service_socket_dir();

// Local application-support folder (configuration database, firmware packages):
// $IRVOS_APP_SUPPORT_DIR, default "/var/lib".
std::filesystem::path app_support_dir();

// The engine's folder (platform_modules, ssl): $IRVOS_ENGINE_DIR, default the folder of the
// running executable.
std::filesystem::path engine_dir();

// The configuration application's program: $IRVOS_CONFIG_APP, default "irvos-config" in the
// installation's program folder (bin/ beside the lib/ that holds libIrvosCommon, wherever the
// tree is installed).
std::filesystem::path config_app_program();

// The program that hosts the preference pane: $IRVOS_PREFERENCES_APP, default
// "irvos-preferences" in the installation's program folder.
std::filesystem::path preferences_app_program();

// The preference pane plug-in that the preference host loads: $IRVOS_PREFERENCE_PANE, default
// "irvos/irvos-preferences-pane.so" in the installation's library folder (lib/ beside that
// program folder).
std::filesystem::path preference_pane_plugin();

// Folder of crash reports, private to the running user: $IRVOS_CRASH_DIR, default
// "irvos/crashes" in the user's state folder ($XDG_STATE_HOME, else ~/.local/state, the home
// folder taken from $HOME or else the user database). Empty when no home folder is known.
std::filesystem::path crash_dir();

}  // namespace irvos::paths
