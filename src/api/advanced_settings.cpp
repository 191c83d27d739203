// The advanced family's settings: the tracker's illumination modes, and an explicit time
// synchronisation. Trackers of the low-blink models switch their illumination through the
// low-blink setting instead: for them the modes are "Default" and "LOWBLINK" (asked at every call).
#include <cstring>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_advanced.h"
#include "src/core/capabilities.h"

using irvos::api::fail;
using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kAdvancedSource;
using irvos::api::locked;
using irvos::api::refusal;

namespace {

constexpr const char kDefault[] = IRVOS_ILLUMINATION_MODE_DEFAULT;
constexpr const char kLowblink[] = IRVOS_ILLUMINATION_MODE_LOWBLINK;

// Whether the illumination is switched through the low-blink setting; a failed test counts as no.
bool lowblink_model(irvos_device_t* device) {
    irvos_supported_t supported = 0;
    return supports_lowblinkmode(device, &supported) == IRVOS_ERROR_NO_ERROR && supported == 1;
}

}  // namespace

extern "C" irvos_error_t irvos_enumerate_illumination_modes(irvos_device_t* device,
                                                            irvos_illumination_mode_receiver_t receiver,
                                                            void* user_data) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, receiver); refused != IRVOS_ERROR_NO_ERROR) return refused;
    irvos::core::SifLock lock(device->api_lock);
    tracker_error_t listed = TRACKER_ERROR_NO_ERROR;
    {
        CallbackInProgressScope in_callback(device->api);
        listed = tracker_enumerate_illumination_modes(device->tracker, receiver, user_data);
    }
    if (listed == TRACKER_ERROR_NO_ERROR) return IRVOS_ERROR_NO_ERROR;
    // Modes the tracker named before it failed stay named.
    if (!lowblink_model(device)) return fail(device, here, from_tracker(listed));
    CallbackInProgressScope in_callback(device->api);
    receiver(kDefault, user_data);
    receiver(kLowblink, user_data);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_set_illumination_mode(irvos_device_t* device, const char* mode) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, mode); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        const bool lowblink = std::strcmp(mode, kLowblink) == 0;
        // Every other name, "Default" included, switches low blink off.
        if (lowblink_model(device)) return from_tracker(tracker_set_lowblinkmode(device->tracker, lowblink ? 1 : 0));
        if (lowblink) return IRVOS_ERROR_NOT_SUPPORTED;
        return from_tracker(tracker_set_illumination_mode(device->tracker, mode));
    });
}

extern "C" irvos_error_t irvos_get_illumination_mode(irvos_device_t* device, char mode[IRVOS_ILLUMINATION_MODE_SIZE]) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, mode); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        if (!lowblink_model(device)) {
            return from_tracker(
                tracker_get_illumination_mode(device->tracker, reinterpret_cast<char(*)[IRVOS_ILLUMINATION_MODE_SIZE]>(mode)));
        }
        uint32_t lowblink = 0;
        const irvos_error_t read = from_tracker(tracker_get_lowblinkmode(device->tracker, &lowblink));
        if (read != IRVOS_ERROR_NO_ERROR) return read;
        // The name and its terminator; the rest of the buffer stays as it was.
        const char* name = lowblink != 0 ? kLowblink : kDefault;
        std::memcpy(mode, name, std::strlen(name) + 1);
        return IRVOS_ERROR_NO_ERROR;
    });
}

// The sample also reaches the device's time-sync receiver, so it feeds the clock mapping.
extern "C" irvos_error_t irvos_timesync(irvos_device_t* device, irvos_timesync_data_t* timesync) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, timesync); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        tracker_timesync_t sample{};
        const irvos_error_t synced = from_tracker(tracker_timesync(device->tracker, &sample));
        if (synced != IRVOS_ERROR_NO_ERROR) return synced;
        timesync->system_request_timestamp_us = sample.system_request_time_us;
        timesync->system_response_timestamp_us = sample.system_response_time_us;
        timesync->device_timestamp_us = sample.tracker_time_us;
        return IRVOS_ERROR_NO_ERROR;
    });
}
