// The tracker's name.
#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_config.h"

using irvos::api::from_tracker;
using irvos::api::kConfigSource;
using irvos::api::tracker_call;

// The tracker writes its answer straight into the caller's buffer.
extern "C" irvos_error_t irvos_get_device_name(irvos_device_t* device, char name[IRVOS_DEVICE_NAME_SIZE]) {
    // An array parameter is only a pointer, so the cast restores the pointer-to-array type the
    // tracker call takes. The caller's buffer must really hold IRVOS_DEVICE_NAME_SIZE characters.
    return tracker_call(
        device, IRVOS_HERE(kConfigSource),
        [name](tracker_t* tracker) {
            return tracker_get_device_name(tracker, reinterpret_cast<char(*)[IRVOS_DEVICE_NAME_SIZE]>(name));
        },
        from_tracker, name);
}

extern "C" irvos_error_t irvos_set_device_name(irvos_device_t* device, const char* name) {
    // The name is given twice: captured for the tracker call, and as the last argument for
    // tracker_call itself.
    return tracker_call(
        device, IRVOS_HERE(kConfigSource), [name](tracker_t* tracker) { return tracker_set_device_name(tracker, name); },
        from_tracker, name);
}
