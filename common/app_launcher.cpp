#include "common/app_launcher.h"

#include <syslog.h>

#include <filesystem>
#include <set>
#include <vector>

#include "common/alert_presenter.h"
#include "common/internal/program_start.h"
#include "common/system_log.h"
#include "kit/veyra.h"
#include "platform/paths/paths.h"

namespace {

constexpr char kNotListed[] = "the device URL is not one of the listed trackers";

void logLaunchFailure(const std::filesystem::path& program, const std::string& reason) {
    irvos::common::write_system_log(LOG_ERR,
                                    "Couldn't launch app at path: " + program.string() + ". Reason: " + reason);
}

// Why `deviceUrl` must not reach the configuration application's command line; empty when it
// may. Only a tracker that this computer lists right now is passed on, so the argument can
// never be a path, an option or a plug-in library for the application to open.
std::string refusal(const std::string& deviceUrl) {
    if (deviceUrl.empty() || deviceUrl.front() == '-' || deviceUrl.rfind("irvos-custom://", 0) == 0) {
        return kNotListed;
    }
    std::set<std::string> listed;
    try {
        listed = VeyraApi::create()->listDevices();
    } catch (const VeyraError& error) {
        return std::string("the trackers could not be listed: ") + error.what();
    }
    return listed.count(deviceUrl) != 0 ? std::string() : kNotListed;
}

void start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    if (const std::string reason = irvos::common::internal::start_single_instance(program, arguments);
        !reason.empty()) {
        logLaunchFailure(program, reason);
    }
}

}  // namespace

void AppLauncher::launchConfig(const std::string& flow, const std::string& deviceUrl) {
    const std::filesystem::path program = irvos::paths::config_app_program();
    if (const std::string reason = refusal(deviceUrl); !reason.empty()) {
        logLaunchFailure(program, reason);
        return;
    }
    start(program, {flow, "--url", deviceUrl});
}

void AppLauncher::launchConfigFlowForFirstDeviceFound(const std::string& flow) {
    std::set<std::string> urls;
    try {
        urls = VeyraApi::create()->listDevices();
    } catch (const VeyraError& error) {
        irvos::common::write_system_log(LOG_ERR, std::string("Error trying to list devices: ") + error.what());
        return;
    }
    if (urls.empty()) {
        irvos::common::present_alert("Device no longer connected");
        return;
    }
    launchConfig(flow, *urls.begin());
}

void AppLauncher::launchPreferences() { start(irvos::paths::preferences_app_program(), {}); }
