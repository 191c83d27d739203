// Local device enumeration on behalf of an API context.
#pragma once

#include <cstdint>

#include "modules/discovery/discovery.h"
#include "src/core/api_context.h"

// Runs discovery with the context's log sink; the receiver runs with this thread's
// callback-in-progress flag set, which afterwards has its earlier value again.
discovery_error_t internal_enumerate_devices(irvos_api_t* api, irvos_device_url_receiver_t receiver,
                                             void* user_data, uint32_t flags);
