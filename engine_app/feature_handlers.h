// The engine's answers to client requests that come from the user's configuration rather than
// from the trackers: the display chosen for a tracker, the configuration application's launch,
// and the profiles. The service core calls them through its feature-handler table, on the
// thread of the request (possibly several at once); each answers true for success.
#pragma once

#include <functional>

#include "platform/settings/settings.h"
#include "vys/src/service/vys.h"

namespace irvos::engine {

// Set (non-empty) by the engine's system-service unit. Such an engine reaches no desktop session
// of the user who asks, and a program it started would run with the service's account, so it
// refuses every launch of the configuration application instead.
inline constexpr settings::Setting kSystemService{
    "engine_system_service", "IRVOS_ENGINE_SYSTEM_SERVICE", "",
    "Non-empty when the engine runs as a system service: launches of the configuration application are refused"};

// Which device URLs the display handlers may open: the bootstrapper installs the device
// manager's list. Without a check no URL is opened.
void set_known_device_check(std::function<bool(const char* url)> check);

bool getDisplayInfo(const char* device_url, vys_feature_handler_get_display_info_data_t* out, void* user_data);
bool getDisplayInfo2(const char* device_url, const char* serial_number, vys_display_info_t* out, void* user_data);
bool launchConfigTool(const char* device_url, vys_config_tool_t tool, void* user_data);
bool listProfiles(void* list, vys_profile_receiver_t receiver, void* user_data, void* receiver_context);
bool getCurrentProfile(vys_profile_t* out, void* user_data);
bool setCurrentProfile(const vys_profile_t* profile, void* user_data);

// The flow argument of the configuration application for a tool, or null for a value outside
// the table.
const char* config_tool_flow(vys_config_tool_t tool);

}  // namespace irvos::engine
