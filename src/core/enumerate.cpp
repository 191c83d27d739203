// Local device enumeration through discovery, with the receiver treated as a callback.
#include "src/core/enumerate.h"

#include "src/core/callback_flag.h"
#include "src/core/logging.h"

discovery_error_t internal_enumerate_devices(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                             void* user_data, uint32_t flags) {
    const discovery_custom_log_t log{api, discovery_log};
    CallbackInProgressScope in_callback(api);
    return enumerate_devices(log, receiver, user_data, flags);
}
