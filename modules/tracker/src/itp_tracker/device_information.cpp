// What the tracker tells about itself: unit information (1420), properties (1330), status
// (1490) and capabilities (1350). The last three arrive as key/value texts and are read key by
// key; only the fields of keys that came are written, so the caller clears the record first.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::copy_text;
using irvos::tracker::kRequestTimeoutUs;

// Where the properties and status operations come from.
constexpr uint32_t kKeyValueProtocol = 0x10004;
constexpr uint32_t kCapabilitiesProtocol = 0x10007;

// A boolean text: exactly "true" or "false"; anything else is no boolean.
bool read_flag(const char* text, uint32_t* flag) {
    if (std::strcmp(text, "true") == 0) {
        *flag = 1;
        return true;
    }
    if (std::strcmp(text, "false") == 0) {
        *flag = 0;
        return true;
    }
    return false;
}

// The pairs of a validated key/value answer.
const itp_key_value_t* pairs_of(const itp_package_t& answer, uint32_t* count) {
    *count = answer.values[0].data.key_values.count;
    return answer.values[0].data.key_values.items;
}

// Stores a property; false for a boolean key whose text is no boolean.
bool store_property(tracker_device_properties_t& p, const itp_key_value_t& pair) {
    switch (pair.key) {
        case 0:
            copy_text(p.integration_type, pair.value);
            p.integration_type_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 1:
            if (!read_flag(pair.value, &p.property_1)) return false;
            p.property_1_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 3:
            copy_text(p.platform_type, pair.value);
            p.platform_type_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 4:
            copy_text(p.subplatform_type, pair.value);
            p.subplatform_type_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 5:
            if (!read_flag(pair.value, &p.gaze_hid_enabled)) return false;
            p.gaze_hid_enabled_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        default:
            return true;  // key 2 and keys above 5 are not kept
    }
}

bool store_state(tracker_active_state_t& state, tracker_field_presence_t& presence, const char* text) {
    if (!read_flag(text, &state)) return false;
    presence = TRACKER_FIELD_PRESENCE_PRESENT;
    return true;
}

// Stores a status value; false for a state key whose text is no boolean. Key 4 has no field
// and is passed over whatever its text: refusing it would leave a tracker that reports it
// with a status nobody can read.
bool store_status(tracker_device_status_t& s, const itp_key_value_t& pair) {
    switch (pair.key) {
        case 0: return store_state(s.state_key_0, s.state_key_0_presence, pair.value);
        case 1: return store_state(s.state_key_1, s.state_key_1_presence, pair.value);
        case 2: return store_state(s.state_key_2, s.state_key_2_presence, pair.value);
        case 3: return store_state(s.state_key_3, s.state_key_3_presence, pair.value);
        case 8: return store_state(s.state_key_8, s.state_key_8_presence, pair.value);
        case 7:
            // Decimal, "0x" hexadecimal or "0" octal; a text that is no number reads as 0.
            s.number_key_7 = static_cast<uint32_t>(std::strtoul(pair.value, nullptr, 0));
            s.number_key_7_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 5:
            copy_text(s.text_key_5, pair.value);
            s.text_key_5_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        case 6:
            copy_text(s.text_key_6, pair.value);
            s.text_key_6_presence = TRACKER_FIELD_PRESENCE_PRESENT;
            return true;
        default:
            return true;
    }
}

}  // namespace

tracker_error_t tracker_itp_t::get_device_info(tracker_device_info_t* info) {
    if (info == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_device_info");
    const auto build = irvos::tracker::bare_request(itp_info_get_unit_information);
    const auto read = [this, info](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_STRING, ITP_VALUE_TYPE_STRING, ITP_VALUE_TYPE_STRING,
                             ITP_VALUE_TYPE_STRING) != 0) {
            return TRACKER_ERROR_INTERNAL;
        }
        copy_text(info->serial_number, answer.values[0].data.string);
        copy_text(info->model, answer.values[1].data.string);
        copy_text(info->generation, answer.values[2].data.string);
        copy_text(info->firmware_version, answer.values[3].data.string);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_device_info");
}

// The pairs are read in order; a boolean key with another text ends the reading with
// TRACKER_ERROR_INTERNAL, the fields written before it staying written.
tracker_error_t tracker_itp_t::get_device_properties(tracker_device_properties_t* properties) {
    if (below(kKeyValueProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (properties == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_device_properties");
    const auto build = irvos::tracker::bare_request(itp_config_get_properties);
    const auto read = [this, properties](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_KEY_VALUE_PAIRS) != 0) return TRACKER_ERROR_INTERNAL;
        uint32_t count = 0;
        const itp_key_value_t* pairs = pairs_of(answer, &count);
#if defined(IRVOS_PLATMOD_BUILD)
        // The revision reads a property the answer lacks as absent, whatever the record held.
        for (tracker_field_presence_t* presence :
             {&properties->integration_type_presence, &properties->property_1_presence,
              &properties->platform_type_presence, &properties->subplatform_type_presence,
              &properties->gaze_hid_enabled_presence}) {
            *presence = TRACKER_FIELD_PRESENCE_ABSENT;
        }
#endif
        for (uint32_t i = 0; i < count; ++i) {
            if (!store_property(*properties, pairs[i])) return TRACKER_ERROR_INTERNAL;
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_device_properties");
}

tracker_error_t tracker_itp_t::get_device_status(tracker_device_status_t* status) {
    if (below(kKeyValueProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (status == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_device_status");
    const auto build = irvos::tracker::bare_request(itp_info_get_status);
    const auto read = [this, status](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_KEY_VALUE_PAIRS) != 0) return TRACKER_ERROR_INTERNAL;
        uint32_t count = 0;
        const itp_key_value_t* pairs = pairs_of(answer, &count);
        for (uint32_t i = 0; i < count; ++i) {
            if (!store_status(*status, pairs[i])) return TRACKER_ERROR_INTERNAL;
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_device_status");
}

// A missing record is refused before the version is looked at, and without a log line.
tracker_error_t tracker_itp_t::get_capabilities(tracker_capabilities_t* capabilities) {
    if (capabilities == nullptr) return TRACKER_ERROR_INVALID_PARAMETER;
    if (below(kCapabilitiesProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    const auto build = irvos::tracker::bare_request(itp_get_capabilities);
    const auto read = [this, capabilities](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_KEY_VALUE_LIST) != 0) return TRACKER_ERROR_INTERNAL;
        uint32_t* flags[] = {&capabilities->capability_0, &capabilities->capability_1,
                             &capabilities->combined_gaze_factor, &capabilities->calibration_per_eye,
#if defined(IRVOS_RESEARCH_BUILD)
                             &capabilities->face_type,
#endif
        };
        for (uint32_t* flag : flags) *flag = 0;
        uint32_t count = 0;
        const itp_key_value_t* pairs = pairs_of(answer, &count);
        for (uint32_t i = 0; i < count; ++i) {
            if (pairs[i].key >= std::size(flags)) continue;
            *flags[pairs[i].key] = std::strcmp(pairs[i].value, "true") == 0 ? 1 : 0;
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_capabilities");
}
