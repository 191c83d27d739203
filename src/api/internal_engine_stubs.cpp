// The internal family's requests to the engine service that take an API context. This build
// never opens a connection to the engine service, so both answer IRVOS_ERROR_NOT_AVAILABLE.
#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_internal.h"

using irvos::api::fail;
using irvos::api::Here;
using irvos::api::kInternalSource;

// The receiver is never called.
extern "C" irvos_error_t irvos_api_enumerate_devices(irvos_api_t* api, irvos_enumerated_device_receiver_t receiver,
                                                     void* /*user_data*/) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (receiver == nullptr) return fail(api, here, IRVOS_ERROR_INVALID_PARAMETER);
    if (is_callback_in_progress(api)) return fail(api, here, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    return fail(api, here, IRVOS_ERROR_NOT_AVAILABLE);
}

// Nothing is sent.
extern "C" irvos_error_t irvos_set_fw_upgrade_allowed(irvos_api_t* api, bool /*allowed*/) {
    const Here here = IRVOS_HERE(kInternalSource);
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (is_callback_in_progress(api)) return fail(api, here, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    return fail(api, here, IRVOS_ERROR_NOT_AVAILABLE);
}
