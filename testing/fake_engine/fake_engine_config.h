// What the fake engine knows and answers: its devices, display information, profiles,
// firmware-upgrade permission and, when a test wants exact values, the features of every
// initialize answer. The defaults are those of an engine with one connected tracker (the
// tracker emulator's default serial).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/vysp/vysp_enums.h"
#include "modules/vysp/vysp_records.h"

namespace irvos::testing {

// Where clients find the engine: this URL, i.e. the socket of this name in the run folder.
inline constexpr const char* kEngineServiceUrl = "irvos-vysp://veyraservices";
inline constexpr const char* kEngineServiceSocketName = "veyraservices";

// One connected tracker as the engine lists it.
struct FakeDevice {
    std::string url = "irvos-itp://IRVOS-MRV40-000000001";
    std::string serial_number = "MRV40-000000001";
    std::string model = "MRV40";
    std::string generation = "MRV4";
    std::string firmware_version = "2.3.0";
    std::string extra_info;
    vysp_device_readiness_t readiness = VYSP_DEVICE_READINESS_READY;
    vysp_display_info_state_t display_info_state = VYSP_DISPLAY_INFO_STATE_UNAVAILABLE;
    vysp_display_info_t display_info{};  // sent as is in the device list
    // The streams the tracker offers through the engine: they decide the features of an
    // initialize answer for this device and whether a stream start succeeds.
    bool head_pose = true;
    bool gaze_point = true;
    bool user_presence = true;
};

// The answer to a display-information request.
struct FakeDisplayInfo {
    std::string display_id = "display-1";
    uint32_t physical_size_mm_x = 527;
    uint32_t physical_size_mm_y = 296;
};

struct FakeProfile {
    std::string name;
    uint32_t correction = 0;    // 0 none, 1 glasses, 2 lenses
    uint32_t tracked_eyes = 0;  // 0 to 2
};

struct FakeEngineConfig {
    // The connected trackers, in the order the device list names them (the engine lists at
    // most 20). An initialize with a device URL succeeds only for a URL listed here.
    std::vector<FakeDevice> devices{FakeDevice{}};
    // Display information; none: the engine has no display-information handler (request 9
    // answers "not supported" and feature 2 stays off).
    std::optional<FakeDisplayInfo> display_info = FakeDisplayInfo{};
    // Profiles for requests 20 (at most 10 are sent), 22 and 24. No current profile: request 22
    // answers "failed".
    std::vector<FakeProfile> profiles;
    std::optional<FakeProfile> current_profile;
    // Whether the engine lets clients set the firmware-upgrade permission (request 38 and
    // feature 10). The engine ships without that handler.
    bool fw_upgrade_settable = false;
    // When set, every initialize answer carries exactly these feature values instead of the
    // ones the engine derives from the request's device URL.
    std::optional<vysp_features_t> features;
#if defined(IRVOS_RESEARCH_BUILD)
    // Research build: whether the engine takes statistics (message 50). When it does, a device's
    // initialize answer carries feature_13 and message 50 is answered with 51 (op error 0, or the
    // one an AnswerFault forces); when it does not, message 50 is a type it does not know.
    bool accepts_statistics = false;
#endif
};

}  // namespace irvos::testing
