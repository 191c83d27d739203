/*
 * Answers the service core's requests about displays, profiles and the configuration tool. A
 * display request goes from URL to serial number, through the device check and the device cache,
 * and from the serial number to the display chosen for it; a caller that supplies the serial
 * number skips the device. Profile requests convert between stored profiles and fixed-size
 * records. The lazily made databases and display manager are shared by the request threads, as is
 * the device check, which is empty, and so refuses every URL, until one is installed.
 */
#include "engine_app/feature_handlers.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_launcher.h"
#include "common/device_cache.h"
#include "common/display_manager.h"
#include "common/persistence_manager.h"
#include "engine_app/engine_output.h"
#include "kit/veyra_device.h"
#include "kit/veyra_error.h"

namespace irvos::engine {
namespace {

// Each made on first use and kept for the process's life; all work on the one database file.
const PersistenceManager& display_database() {
    // Static initialisation runs once even when several requests arrive together; if creation
    // throws, nothing is kept and the next call tries again.
    static const std::shared_ptr<PersistenceManager> database =
        PersistenceManager::create(PersistenceManager::databasePath());
    return *database;
}

const PersistenceManager& profile_database() {
    static const std::shared_ptr<PersistenceManager> database =
        PersistenceManager::create(PersistenceManager::databasePath());
    return *database;
}

const DisplayManager& display_manager() {
    static const DisplayManager manager;
    return manager;
}

std::mutex known_device_mutex;
std::function<bool(const char*)> known_device_check;  // guarded by known_device_mutex

// A client's URL reaches the device cache only when the device manager lists it; a plug-in
// URL would load a library named by a peer, so it is never opened.
bool may_open(const char* url) {
    constexpr std::string_view kPluginScheme = "irvos-custom://";
    if (std::string_view(url).substr(0, kPluginScheme.size()) == kPluginScheme) return false;
    std::function<bool(const char*)> check;
    {
        std::lock_guard lock(known_device_mutex);
        // The check is copied under the lock and called after its release, so a slow check holds
        // up no other request, and one that installed a new check would not deadlock.
        check = known_device_check;
    }
    return check && check(url);
}

std::optional<std::string> serial_number_of(const char* url) {
    if (!may_open(url)) return std::nullopt;
    // Runs on a server's thread: nothing may escape from here.
    try {
        return DeviceCache::getDevice(url)->info().serialNumber;
    } catch (const VeyraError&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        print_line(std::string("Error reading the serial number of ") + url + ": " + error.what());
        return std::nullopt;
    }
}

void write_display(const BasicDisplayArea& display, char (&id)[VYS_DISPLAY_ID_SIZE], uint32_t (&size)[2]) {
    std::memset(id, 0, sizeof id);
    // The id travels as decimal text, so display 7 becomes "7"; the copy stops at least one byte
    // short of the field, and the zeroing above keeps it terminated.
    const std::string text = std::to_string(display.id());
    std::memcpy(id, text.data(), std::min(text.size(), sizeof id - 1));
    size[0] = static_cast<uint32_t>(display.width());
    size[1] = static_cast<uint32_t>(display.height());
}

// Stored values 0, 1 and 2 pass unchanged; others, such as 3 or -1, become 0. It serves both
// directions, so records and stored choices keep to the same range.
vys_profile_correction_t mapped_correction(int64_t correction) {
    return correction >= 0 && correction <= 2 ? static_cast<vys_profile_correction_t>(correction) : 0;
}

// The record holds 63 bytes of name: a longer one is cut before the character that would not
// fit whole, so the record never carries half a UTF-8 sequence.
void write_profile(const Profile& profile, vys_profile_t* out) {
    std::memset(out, 0, sizeof *out);
    const std::string& name = profile.name();
    // For a 64-byte name ending in a two-byte character the length starts at 63, byte 63 is a
    // continuation byte, and the loop steps back to 62, the character's first byte, so 62 bytes
    // are copied.
    size_t length = std::min(name.size(), sizeof out->name - 1);
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out->name, name.data(), length);
    out->correction = mapped_correction(profile.correction());
    out->tracked_eyes = 0;
}

}  // namespace

void set_known_device_check(std::function<bool(const char* url)> check) {
    std::lock_guard lock(known_device_mutex);
    known_device_check = std::move(check);
}

bool getDisplayInfo(const char* device_url, vys_feature_handler_get_display_info_data_t* out, void*) {
    if (device_url == nullptr || out == nullptr) return false;
    const std::optional<std::string> serial = serial_number_of(device_url);
    if (!serial.has_value()) return false;
    const std::shared_ptr<const BasicDisplayArea> display = display_database().getSelectedDisplayFor(*serial);
    if (display == nullptr) return false;
    std::memset(out, 0, sizeof *out);
    write_display(*display, out->display_id, out->physical_size_mm_xy);
    return true;
}

bool getDisplayInfo2(const char* device_url, const char* serial_number, vys_display_info_t* out, void*) {
    if (out == nullptr) return false;
    std::string serial;
    if (serial_number != nullptr) {
        // A serial number given by the client is used as it is and no device is opened, so the URL
        // may then be null.
        serial = serial_number;
    } else {
        if (device_url == nullptr) return false;
        std::optional<std::string> opened = serial_number_of(device_url);
        if (!opened.has_value()) return false;
        serial = std::move(*opened);
    }
    const std::shared_ptr<const BasicDisplayArea> display = display_database().getSelectedDisplayFor(serial);
    if (display == nullptr) return false;
    write_display(*display, out->display_id, out->physical_size_mm_xy);
    // Bounds are filled only when the display manager finds the chosen display; otherwise the call
    // still succeeds and leaves both bounds fields as the caller passed them, since the record is
    // not cleared here.
    if (const std::optional<DisplayInfo> active = display_manager().findById(display->id())) {
        out->virtual_bounds_validity = VYS_VALIDITY_VALID;
        out->virtual_bounds_px = {static_cast<int32_t>(active->bounds.x), static_cast<int32_t>(active->bounds.y),
                                  static_cast<int32_t>(active->bounds.width),
                                  static_cast<int32_t>(active->bounds.height)};
    }
    return true;
}

const char* config_tool_flow(vys_config_tool_t tool) {
    static constexpr const char* kFlows[] = {"-S", "-N", "-NT", "-C", "-CT", "-G", "-GT", "-T"};
    // The tool value is the index: 3 gives -C, and 8, one past the last entry, gives null.
    return tool < std::size(kFlows) ? kFlows[tool] : nullptr;
}

bool launchConfigTool(const char* device_url, vys_config_tool_t tool, void*) {
    if (device_url == nullptr) return false;
    const char* flow = config_tool_flow(tool);
    if (flow == nullptr) {
        print_line("Unknown config tool: " + std::to_string(tool));
        return true;
    }
    if (!settings::is_off(kSystemService)) {
        // The client learns of it as a failed operation; the user starts the application.
        print_line(std::string("Config tool ") + flow +
                   " not launched: the engine runs as a system service and cannot start programs on a user's desktop");
        return false;
    }
    AppLauncher::launchConfig(flow, device_url);
    return true;
}

bool listProfiles(void* list, vys_profile_receiver_t receiver, void*, void*) {
    if (receiver == nullptr) return false;
    for (const std::shared_ptr<const Profile>& profile : profile_database().listProfiles()) {
        vys_profile_t record;
        write_profile(*profile, &record);
        // The record lives for one turn of the loop, so a receiver that needs it later must copy
        // it.
        receiver(list, &record);
    }
    return true;
}

bool getCurrentProfile(vys_profile_t* out, void*) {
    if (out == nullptr) return false;
    const std::shared_ptr<const Profile> profile = profile_database().getActiveProfile();
    if (profile == nullptr) return false;
    write_profile(*profile, out);
    return true;
}

bool setCurrentProfile(const vys_profile_t* profile, void*) {
    if (profile == nullptr) return false;
    // The name may fill its field without a terminating zero; strnlen then stops at the field's
    // end instead of reading on.
    const std::string name(profile->name, strnlen(profile->name, sizeof profile->name));
    return profile_database().setActiveProfile(Profile(name, mapped_correction(profile->correction))) > 0;
}

}  // namespace irvos::engine
