// The research build's statistics (internal family): a key and a value for the engine service,
// over the device's engine-service link. It takes no device lock: the link's own command lock
// orders it with the device's other service traffic.
#include "src/api/irvos_internal.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include <cstring>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"

using irvos::api::fail;
using irvos::api::Here;
using irvos::api::kInternalSource;

namespace {

bool fits(const char* text) { return strnlen(text, IRVOS_STATISTICS_TEXT_MAX + 1) <= IRVOS_STATISTICS_TEXT_MAX; }

irvos_error_t from_services_answer(services_error_t answer) {
    switch (answer) {
        case SERVICES_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_SUPPORTED: return IRVOS_ERROR_NOT_SUPPORTED;
        case SERVICES_ERROR_NOT_AVAILABLE: return IRVOS_ERROR_NOT_AVAILABLE;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

}  // namespace

extern "C" irvos_error_t irvos_send_statistics(irvos_device_t* device, const char* key, const char* value) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (key == nullptr || value == nullptr || !fits(key) || !fits(value)) {
        return fail(device, here, IRVOS_ERROR_INVALID_PARAMETER);
    }
    // Set once at creation, before the device is handed out.
    if (device->service_link_in_use == 0) return fail(device, here, IRVOS_ERROR_NOT_AVAILABLE);
    if (is_callback_in_progress(device->api)) return fail(device, here, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    const irvos_error_t sent = from_services_answer(services_send_statistics(&device->services, key, value));
    return sent == IRVOS_ERROR_NO_ERROR ? sent : fail(device, here, sent);
}

#endif
