// The research build's engine-service link, opened at the end of every device creation. The
// engine may not be running: the device is kept without the link then, and the failure is only
// logged.
#include "src/core/device.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include "src/core/device_log.h"

namespace {

// How the creation reports a link it could not open.
device_error_t from_services_error(services_error_t error) {
    switch (error) {
        case SERVICES_ERROR_NOT_AVAILABLE: return DEVICE_ERROR_NOT_AVAILABLE;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return DEVICE_ERROR_CONNECTION_FAILED;
        default: return DEVICE_ERROR_INTERNAL;
    }
}

}  // namespace

void open_service_link(irvos_device_t* device) {
    const services_error_t opened = services_init(device->api, &device->services, device->url);
    if (opened == SERVICES_ERROR_NO_ERROR) {
        device->service_link_in_use = 1;
        return;
    }
    // Reported as a step of the creation, which goes on.
    irvos::core::log_device_failure(device->api, from_services_error(opened), __LINE__, "device_create");
}

#endif
