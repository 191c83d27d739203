// The internal family's queries: the internal capability and streams, configuration keys, the
// combined gaze factor and the display information of the engine service.
#include <cstring>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_internal.h"
#include "src/core/capabilities.h"
#include "src/core/conversions.h"
#include "src/core/settings.h"

using irvos::api::fail;
using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kInternalSource;
using irvos::api::locked;
using irvos::api::refusal;

namespace {

// The gaze stream's eyeball columns, left and right.
constexpr int kEyeballColumns[] = {23, 24};
// The valid capability numbers run from 0 up to this count, exclusive, so 0 is the one accepted. A
// further capability would also need its own columns and cache entry, since the query below uses
// the eyeball ones whatever the number.
constexpr int32_t kInternalCapabilityCount = 1;
// Both the length of the table below and the bound of the check before it is indexed; the two must
// stay the same.
constexpr int32_t kInternalStreamCount = 3;
// The internal capability's entry follows the public capabilities' in the device's cache.
constexpr int32_t kEyeballCacheEntry = irvos::core::kCapabilityCount;

// Indexed by the public internal stream number: 0 is the image stream, 1 clean IR, 2 custom. The
// order must follow irvos_internal_stream_t, or a query would answer for another stream.
constexpr int32_t kInternalStreamIds[kInternalStreamCount] = {TRACKER_STREAM_ID_IMAGE, TRACKER_STREAM_ID_CLEAN_IR,
                                                              TRACKER_STREAM_ID_CUSTOM};

// The combined gaze factor is there only on trackers that compute the combined point themselves
// (API lock held; the capabilities are the status lock's).
bool combines_gaze(irvos_device_t* device) {
    // Released when this returns, so the status lock is not held during the tracker call that
    // follows in the callers.
    irvos::core::SifLock status(device->status_lock);  // API lock -> status lock
    // Capabilities that have not been read count as no combined point, so the callers then answer
    // IRVOS_ERROR_NOT_SUPPORTED.
    return device->capabilities_valid && device->capabilities.combined_gaze_factor == 1;
}

}  // namespace

// The first successful answer is kept in the device's cache and later calls are served from there.
extern "C" irvos_error_t irvos_internal_capability_supported(irvos_device_t* device,
                                                             irvos_internal_capability_t capability,
                                                             irvos_supported_t* supported) {
    const Here here = IRVOS_HERE(kInternalSource);
    // The number is tested before the callback check, so a bad one is reported as
    // IRVOS_ERROR_INVALID_PARAMETER even from inside a callback. Null pointers skip this test and
    // are left to refusal().
    if (device != nullptr && supported != nullptr && (capability < 0 || capability >= kInternalCapabilityCount)) {
        return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    }
    if (const irvos_error_t refused = refusal(device, here, supported); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        *supported = 0;
        // The cache entry is read and written under the API lock, which locked() holds for the
        // whole body.
        irvos::core::CapabilityCacheEntry& cached = device->capability_cache[kEyeballCacheEntry];
        if (cached.known) {
            *supported = cached.value;
            return IRVOS_ERROR_NO_ERROR;
        }
        const irvos_error_t asked = supports_columns(device, supported, TRACKER_STREAM_ID_GAZE, kEyeballColumns,
                                                     static_cast<int32_t>(std::size(kEyeballColumns)));
        // A failed question leaves the entry unknown, so the next call asks again instead of
        // repeating a stale answer.
        if (asked != IRVOS_ERROR_NO_ERROR) return asked;
        cached.value = *supported;
        cached.known = true;
        return IRVOS_ERROR_NO_ERROR;
    });
}

extern "C" irvos_error_t irvos_internal_stream_supported(irvos_device_t* device, irvos_internal_stream_t stream,
                                                         irvos_supported_t* supported) {
    const Here here = IRVOS_HERE(kInternalSource);
    // Keeps the table index below in range: 2 reaches the last entry, while 3 and -1 are refused
    // here.
    if (device != nullptr && supported != nullptr && (stream < 0 || stream >= kInternalStreamCount)) {
        return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    }
    if (const irvos_error_t refused = refusal(device, here, supported); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        *supported = supports_stream(device, kInternalStreamIds[stream]);
        // supports_stream hands back a plain value, so once the checks pass this entry point
        // reports success, and a stream that is missing shows as the value written.
        return IRVOS_ERROR_NO_ERROR;
    });
}

// On success exactly IRVOS_CONFIGURATION_KEY_SIZE bytes are written to value; on a failure the
// caller's buffer is left as it was.
extern "C" irvos_error_t irvos_get_configuration_key(irvos_device_t* device,
                                                     uint8_t value[IRVOS_CONFIGURATION_KEY_SIZE], const char* key) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (const irvos_error_t refused = refusal(device, here, value, key); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // Trackers of the older platform have no configuration keys.
        const char* generation = device->device_info.generation;
        // The length is bounded by the field's size, so a generation text that fills the field
        // without a terminator is not read past its end.
        if (irvos::core::generation_listed(irvos::core::kPresenceFromGazeGenerations,
                                           {generation, strnlen(generation, sizeof device->device_info.generation)})) {
            return IRVOS_ERROR_NOT_SUPPORTED;
        }
        // The tracker writes to this zeroed local area, which is what keeps a failed read away
        // from the caller's buffer.
        uint8_t area[IRVOS_CONFIGURATION_KEY_SIZE] = {};
        const irvos_error_t read = from_tracker(tracker_get_configuration_key(device->tracker, area, key));
        // The size is taken from the local array because value, an array parameter, is really a
        // pointer and its sizeof would be the pointer's.
        if (read == IRVOS_ERROR_NO_ERROR) std::memcpy(value, area, sizeof area);
        return read;
    });
}

// The caller's variable is written only after a successful read. A tracker answer other than left
// or right reads as both.
extern "C" irvos_error_t irvos_get_combined_gaze_factor(irvos_device_t* device, irvos_enabled_eye_t* eyes) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (const irvos_error_t refused = refusal(device, here, eyes); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        if (!combines_gaze(device)) return IRVOS_ERROR_NOT_SUPPORTED;
        tracker_enabled_eye_t factor = TRACKER_ENABLED_EYE_BOTH;
        const irvos_error_t read = from_tracker(tracker_get_combined_gaze_factor(device->tracker, &factor));
        if (read != IRVOS_ERROR_NO_ERROR) return read;
        *eyes = factor == TRACKER_ENABLED_EYE_LEFT    ? IRVOS_ENABLED_EYE_LEFT
                : factor == TRACKER_ENABLED_EYE_RIGHT ? IRVOS_ENABLED_EYE_RIGHT
                                                      : IRVOS_ENABLED_EYE_BOTH;
        return IRVOS_ERROR_NO_ERROR;
    });
}

extern "C" irvos_error_t irvos_set_combined_gaze_factor(irvos_device_t* device, irvos_enabled_eye_t eyes) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // Asked again on each call, before the tracker is contacted, so an unsupported device
        // causes no tracker traffic.
        if (!combines_gaze(device)) return IRVOS_ERROR_NOT_SUPPORTED;
        // Any selection beyond the single eyes means both.
        const auto selection = static_cast<uint32_t>(eyes);
        // The tracker's numbers are one higher than the public ones: 0 becomes 1, 1 becomes 2 and
        // 2 becomes 3. From 3 on, both eyes are taken; a negative selection lands there too, since
        // -1 turns into 4294967295 as an unsigned number.
        const tracker_enabled_eye_t factor = selection < 3 ? selection + 1 : uint32_t{TRACKER_ENABLED_EYE_BOTH};
        return from_tracker(tracker_set_combined_gaze_factor(device->tracker, factor));
    });
}

extern "C" irvos_error_t irvos_get_display_info(irvos_device_t* device, irvos_display_info_t* display_info) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // Tested here and not in refusal(), so a call from inside a callback is reported as such
        // even when the pointer is null. locked() logs this refusal.
        if (display_info == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
        // The display information comes from the engine service, over a service link that this
        // build never opens.
        if (device->service_link_in_use == 0) return IRVOS_ERROR_NOT_AVAILABLE;
        // The answer is a service error, not a tracker error, so it goes through its own
        // translation instead of from_tracker.
        return irvos_error_from_service_error(services_get_display_info(&device->services, display_info));
    });
}
