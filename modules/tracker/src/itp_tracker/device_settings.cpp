// The tracker's settings: its name (1700, 1710), the low-blink mode (1920, 1930, behind
// extension 1), the illumination mode (2010, 2020, 2030), a configuration key (1310) and the
// combined gaze factor (3160, 3170), which the platform module's revision calls the enabled eye.
#include <cstring>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::copy_text;
using irvos::tracker::kRequestTimeoutUs;

// Operations here turn a setting into a request: a builder goes to run_request, query_text,
// query_u32 or list_names, and an answer's value ends up in the caller's storage. Null pointers
// are refused before anything is sent. The low-blink pair first sends a request that enables
// extension 1 and stops if that fails. The gaze-factor pair is refused on a protocol below
// 0x10007, and macros choose the names of its two methods for the build at hand.
constexpr uint32_t kLowBlinkExtension = 1;
// Both gaze-factor operations pass this to below() and return TRACKER_ERROR_NOT_SUPPORTED without
// sending a request when it holds.
constexpr uint32_t kCombinedGazeFactorProtocol = 0x10007;

}  // namespace

tracker_error_t tracker_itp_t::get_device_name(char (*name)[64]) {
    if (name == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_device_name");
    return TRACKER_ITP_LOG(query_text(itp_name_get, name), "get_device_name");
}

tracker_error_t tracker_itp_t::set_device_name(const char* name) {
    if (name == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "set_device_name");
    // The lambda captures the pointer and not the text, so the caller's string must stay valid
    // until the builder has run.
    return run_request(kRequestTimeoutUs, [name](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_name_set(id, name, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::get_lowblinkmode(uint32_t* mode) {
    if (mode == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_lowblinkmode");
    // No flag records that the extension is already on, so each call sends the enable request
    // again before the actual read. If enabling fails, *mode is left as it was.
    const tracker_error_t enabled = enable_extension(kLowBlinkExtension);
    if (enabled != TRACKER_ERROR_NO_ERROR) return TRACKER_ITP_LOG(enabled, "get_lowblinkmode");
    return TRACKER_ITP_LOG(query_u32(itp_lowblinkmode_get, mode, kRequestTimeoutUs), "get_lowblinkmode");
}

tracker_error_t tracker_itp_t::set_lowblinkmode(uint32_t mode) {
    // When enabling fails the mode is not sent at all, and the enable request's error is logged
    // under this operation's name.
    const tracker_error_t enabled = enable_extension(kLowBlinkExtension);
    if (enabled != TRACKER_ERROR_NO_ERROR) return TRACKER_ITP_LOG(enabled, "set_lowblinkmode");
    return run_request(kRequestTimeoutUs, [mode](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_lowblinkmode_set(id, mode, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::get_illumination_mode(char (*mode)[64]) {
    if (mode == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_illumination_mode");
    return TRACKER_ITP_LOG(query_text(itp_diode_config_get, mode), "get_illumination_mode");
}

tracker_error_t tracker_itp_t::set_illumination_mode(const char* mode) {
    if (mode == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "set_illumination_mode");
    return run_request(kRequestTimeoutUs, [mode](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_diode_config_set(id, mode, buffer, capacity);
    });
}

// More than ten modes do not decode, and the request fails as any undecodable answer does.
tracker_error_t tracker_itp_t::enumerate_illumination_modes(tracker_name_receiver_t receiver, void* user_data) {
    // A null argument gives INVALID_PARAMETER here but INTERNAL in get_illumination_mode. Callers
    // can see the difference, so keep each operation's code when changing these checks.
    if (receiver == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "enumerate_illumination_modes");
    }
    return TRACKER_ITP_LOG(list_names(itp_diode_config_enumerate, receiver, user_data),
                           "enumerate_illumination_modes");
}

// The key's value area (TRACKER_CONFIGURATION_KEY_SIZE bytes) is copied whole: the caller knows
// what kind of value it asked for.
tracker_error_t tracker_itp_t::get_configuration_key(uint8_t* out, const char* key) {
    if (out == nullptr || key == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "get_configuration_key");
    }
    const auto build = [key](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_config_get_key(id, key, buffer, capacity, nullptr);
    };
    const auto read = [this, out](const itp_package_t& answer) {
        // The type is checked first because the code below takes config_key from the value without
        // looking at its type again.
        if (validate_package(&answer, ITP_VALUE_TYPE_CONFIG_KEY) != 0) return TRACKER_ERROR_INTERNAL;
#if defined(IRVOS_RESEARCH_BUILD)
        // The research build's key has its own area beside the value.
        const uint8_t* area = answer.values[0].data.config_key;
        // The copy below takes its length from the public constant, so an area smaller than that
        // would be read past its end. A mismatch stops the build instead.
        static_assert(ITP_CONFIG_KEY_AREA_SIZE == TRACKER_CONFIGURATION_KEY_SIZE);
        if (area == nullptr) return TRACKER_ERROR_INTERNAL;
        std::memcpy(out, area, TRACKER_CONFIGURATION_KEY_SIZE);
#else
        const auto& value = answer.values[0].data.config_key;
        // sizeof on a reference gives the size of the object it refers to, so the check and the
        // copy both cover the whole value area. The output buffer carries no length, which is why
        // the size is pinned at build time.
        static_assert(sizeof value == TRACKER_CONFIGURATION_KEY_SIZE);
        std::memcpy(out, &value, sizeof value);
#endif
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_configuration_key");
}

#if defined(IRVOS_PLATMOD_BUILD)
// The same pair of requests has different method names in the two builds. The string must change
// together with the method name, or the log will name an operation that does not exist in that
// build.
#define IRVOS_EYE_CHOICE_GET get_enabled_eye
#define IRVOS_EYE_CHOICE_SET set_enabled_eye
#define IRVOS_EYE_CHOICE_GET_NAME "get_enabled_eye"
#else
#define IRVOS_EYE_CHOICE_GET get_combined_gaze_factor
#define IRVOS_EYE_CHOICE_SET set_combined_gaze_factor
#define IRVOS_EYE_CHOICE_GET_NAME "get_combined_gaze_factor"
#endif

// A missing out pointer is refused before the version is looked at.
tracker_error_t tracker_itp_t::IRVOS_EYE_CHOICE_GET(tracker_enabled_eye_t* eye) {
    if (eye == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, IRVOS_EYE_CHOICE_GET_NAME);
    if (below(kCombinedGazeFactorProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    // The raw number goes into a local and is converted only after the request has succeeded, so
    // *eye keeps its old value on failure.
    uint32_t answer = 0;
    const tracker_error_t result = query_u32(itp_combined_gaze_factor_get, &answer, kRequestTimeoutUs);
    if (result != TRACKER_ERROR_NO_ERROR) return TRACKER_ITP_LOG(result, IRVOS_EYE_CHOICE_GET_NAME);
    *eye = enabled_eye_from(answer);
    return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_itp_t::IRVOS_EYE_CHOICE_SET(tracker_enabled_eye_t eye) {
    if (below(kCombinedGazeFactorProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    // enabled_eye_from serves both directions: the getter applies it to the tracker's number, and
    // here it turns the caller's value into the number to send.
    const uint32_t sent = enabled_eye_from(eye);
    return run_request(kRequestTimeoutUs, [sent](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_combined_gaze_factor_set(id, sent, buffer, capacity);
    });
}
