// The tracker objects' side of the stream subscriptions. No stream can be subscribed yet, so a new
// device has nothing to subscribe again and a closing device has nothing to end.
#include "research/internal/subscriptions.h"

#include "research/internal/modules.h"

void subscription_initialize() {}
void subscription_terminate() {}

void subscription_subscribe_all(QalvoEyeTracker*, irvos_device_t*) {}

irvos_error_t subscription_destroy_context(QalvoEyeTracker*, irvos_device_t** device) {
    if (device == nullptr || *device == nullptr) {
        return IRVOS_ERROR_NO_ERROR;
    }
    const irvos_error_t destroyed = irvos_device_destroy(*device);
    *device = nullptr;
    return destroyed;
}

void subscription_destroy(QalvoEyeTracker*) {}
