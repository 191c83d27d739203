// The device properties, read once when the device was created (no tracker traffic here).
#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_internal.h"
#include <utility>

#include "src/core/string_copy.h"

using irvos::api::Here;
using irvos::api::kInternalSource;

namespace {

static_assert(sizeof(tracker_device_properties_t::integration_type) == IRVOS_PROPERTY_SIZE);

// The frame of a property: the out pointer is required; `field` picks the property's value and
// presence from the record, `answer` writes the value. Not supported when the tracker did not
// report the properties or this one.
template <typename Out, typename Field, typename Answer>
irvos_error_t property(irvos_device_t* device, const Here& here, Out* out, Field field, Answer answer) {
    if (const irvos_error_t refused = irvos::api::refusal(device, here, out); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return irvos::api::locked(device, here, [&] {
        if (!device->properties_valid) return IRVOS_ERROR_NOT_SUPPORTED;
        const auto [value, presence] = field(device->properties);
        if (presence != TRACKER_FIELD_PRESENCE_PRESENT) return IRVOS_ERROR_NOT_SUPPORTED;
        answer(*value, out);
        return IRVOS_ERROR_NO_ERROR;
    });
}

// Exactly IRVOS_PROPERTY_SIZE bytes are written: at most 119 characters, zero-padded.
void copy_text(const char (&value)[IRVOS_PROPERTY_SIZE], char* out) {
    terminated_string_copy(out, value, IRVOS_PROPERTY_SIZE);
}

}  // namespace

extern "C" irvos_error_t irvos_get_integration_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]) {
    return property(
        device, IRVOS_HERE(kInternalSource), type,
        [](const tracker_device_properties_t& p) { return std::pair{&p.integration_type, p.integration_type_presence}; },
        copy_text);
}

extern "C" irvos_error_t irvos_get_platform_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]) {
    return property(
        device, IRVOS_HERE(kInternalSource), type,
        [](const tracker_device_properties_t& p) { return std::pair{&p.platform_type, p.platform_type_presence}; },
        copy_text);
}

extern "C" irvos_error_t irvos_get_subplatform_type(irvos_device_t* device, char type[IRVOS_PROPERTY_SIZE]) {
    return property(
        device, IRVOS_HERE(kInternalSource), type,
        [](const tracker_device_properties_t& p) { return std::pair{&p.subplatform_type, p.subplatform_type_presence}; },
        copy_text);
}

extern "C" irvos_error_t irvos_get_gaze_hid_enabled(irvos_device_t* device, int32_t* enabled) {
    return property(
        device, IRVOS_HERE(kInternalSource), enabled,
        [](const tracker_device_properties_t& p) { return std::pair{&p.gaze_hid_enabled, p.gaze_hid_enabled_presence}; },
        [](uint32_t value, int32_t* out) { *out = value == 1 ? 1 : 0; });
}
