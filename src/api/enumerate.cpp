// Listing the trackers reachable from this computer.
#include "modules/discovery/discovery.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_api.h"
#include "src/core/enumerate.h"
#include "src/core/logging.h"

namespace {

// The socket-folder scan and the loopback probe: every flag bit except the values 1 and 2.
constexpr uint32_t kDefaultDiscoveryFlags = static_cast<uint32_t>(-4);

}  // namespace

// A null context is refused without a log line, since there is nowhere to log to. A null receiver
// or a flag word of 0, which selects no kind of search, is logged and refused before discovery
// runs.
extern "C" irvos_error_t irvos_enumerate_local_device_urls_ex(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                                              void* user_data, uint32_t flags) {
    if (api == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    if (receiver == nullptr || flags == 0) {
        IRVOS_LOG_ERROR(api, irvos::api::kSource, IRVOS_ERROR_INVALID_PARAMETER);
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    // Whatever went wrong in discovery, the caller gets the one code IRVOS_ERROR_INTERNAL; the
    // discovery error itself is neither returned nor logged here.
    if (internal_enumerate_devices(api, receiver, user_data, flags) != DISCOVERY_ERROR_NO_ERROR) {
        IRVOS_LOG_ERROR(api, irvos::api::kSource, IRVOS_ERROR_INTERNAL);
        return IRVOS_ERROR_INTERNAL;
    }
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_enumerate_local_device_urls(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                                           void* user_data) {
    // The default is 0xFFFFFFFC, so it passes the zero-flags check; the null checks and the
    // logging are left to the call below.
    return irvos_enumerate_local_device_urls_ex(api, receiver, user_data, kDefaultDiscoveryFlags);
}
