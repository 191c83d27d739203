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

// Local application-support folder (configuration database, firmware packages):
// $IRVOS_APP_SUPPORT_DIR, default "/var/lib".
std::filesystem::path app_support_dir();

// The engine's folder (platform_modules, ssl): $IRVOS_ENGINE_DIR, default the folder of the
// running executable.
std::filesystem::path engine_dir();

}  // namespace irvos::paths
