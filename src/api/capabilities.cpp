// irvos_capability_supported and irvos_stream_supported.
#include "src/api/irvos_capabilities.h"

#include "src/api/internal/entry_checks.h"
#include "src/api/internal/source.h"
#include "src/core/capabilities.h"
#include "src/core/device.h"
#include "src/core/sif_lock.h"

using irvos::api::kSource;

namespace {

using Rule = irvos_error_t (*)(irvos_device_t*, irvos_supported_t*);
// Indexed directly by the capability's value, so the order here has to follow the enumeration. The
// two research entries come last so that the first five keep the same index in both builds.
constexpr Rule kRules[] = {
    display_area_writable, supports_calibration_2d, supports_calibration_3d, supports_persistent_file,
    supports_calibration_per_eye,
#if defined(IRVOS_RESEARCH_BUILD)
    supports_combined_gaze, supports_face_type,
#endif
};
// Catches a missing or extra rule at compile time. It compares counts only, so two swapped rules
// would still compile and answer for each other.
static_assert(std::size(kRules) == irvos::core::kCapabilityCount);

// Upper bound for the stream argument, matching the nine cases of the switch in
// irvos_stream_supported. That switch has no default, so a new stream needs both a case and a
// higher count.
constexpr int32_t kStreamCount = 9;

}  // namespace

// Answers from the device's cache when it can, and otherwise runs the capability's rule and keeps
// the answer. The cache is read and filled under the API lock.
extern "C" irvos_error_t irvos_capability_supported(irvos_device_t* device, irvos_capability_t capability,
                                                    irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (supported == nullptr || capability < 0 || capability >= irvos::core::kCapabilityCount) {
        IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    }
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    irvos::core::SifLock lock(device->api_lock);
    *supported = 0;
    // The reference is into the device itself, so the writes at the end of the function are what
    // later calls see. The range check above has to come first because the capability is the
    // index.
    irvos::core::CapabilityCacheEntry& cached = device->capability_cache[capability];
    if (cached.known) {
        *supported = cached.value;
        return IRVOS_ERROR_NO_ERROR;
    }
#if defined(IRVOS_RESEARCH_BUILD)
    // Without the wearable stream there is no combined gaze; that answer is not kept.
    if (capability == IRVOS_CAPABILITY_COMBINED_GAZE && supports_stream(device, TRACKER_STREAM_ID_WEARABLE) == 0) {
        // The zero stored in the out value above is the answer here. The cache entry stays
        // unknown, so the next call looks at the stream again.
        return IRVOS_ERROR_NO_ERROR;
    }
#endif
    const irvos_error_t answered = kRules[capability](device, supported);
    // A failed rule leaves the cache entry unknown, and the next call runs the rule again instead
    // of repeating the failure.
    if (answered != IRVOS_ERROR_NO_ERROR) IRVOS_RETURN_LOGGED(device->api, kSource, answered);
    cached.value = *supported;
    cached.known = true;
    return IRVOS_ERROR_NO_ERROR;
}

// Unlike capabilities, stream answers are worked out afresh on each call, since some depend on
// device fields that are read at that moment.
extern "C" irvos_error_t irvos_stream_supported(irvos_device_t* device, irvos_stream_t stream,
                                                irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (supported == nullptr || stream < 0 || stream >= kStreamCount) {
        IRVOS_RETURN_LOGGED(device->api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    }
    IRVOS_RETURN_IF_IN_CALLBACK(device->api, kSource);
    irvos::core::SifLock lock(device->api_lock);
    // The first four streams are all answered by the tracker's one gaze stream, so they are
    // supported or unsupported together.
    switch (stream) {
        case IRVOS_STREAM_GAZE_POINT:
        case IRVOS_STREAM_GAZE_ORIGIN:
        case IRVOS_STREAM_EYE_POSITION_NORMALIZED:
        case IRVOS_STREAM_GAZE_DATA: *supported = supports_stream(device, TRACKER_STREAM_ID_GAZE); break;
        // Presence also counts as supported when the device takes it from gaze, even if the
        // tracker has no presence stream.
        case IRVOS_STREAM_USER_PRESENCE:
            *supported = supports_stream(device, TRACKER_STREAM_ID_PRESENCE) != 0 ||
                                 device->presence_source.load() == irvos::core::kPresenceFromGaze
                             ? 1
                             : 0;
            break;
        case IRVOS_STREAM_HEAD_POSE:
            // Or the engine service's head pose, while the service link is in use.
            *supported = supports_stream(device, TRACKER_STREAM_ID_HEAD_POSE) != 0 ||
                                 (device->service_link_in_use != 0 &&
                                  services_supports_feature(&device->services, SERVICES_FEATURE_HEAD_POSE))
                             ? 1
                             : 0;
            break;
        case IRVOS_STREAM_WEARABLE: *supported = supports_stream(device, TRACKER_STREAM_ID_WEARABLE); break;
        // Judged by the source recorded in the device, without a stream query: any source other
        // than none counts as supported.
        case IRVOS_STREAM_DIGITAL_SYNCPORT:
            *supported = device->syncport_source.load() != irvos::core::kSyncportNone ? 1 : 0;
            break;
        case IRVOS_STREAM_DIAGNOSTICS_IMAGE:
            *supported = supports_stream(device, TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE);
            break;
    }
    return IRVOS_ERROR_NO_ERROR;
}
