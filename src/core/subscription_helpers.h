// The generic subscription helpers: store a callback and its user data in a device's slot, or
// empty it, under the subscription lock (so a (un)subscription never lands in the middle of a
// delivery). Failures are logged under "subscription_helpers".
#pragma once

#include "src/core/device.h"
#include "src/core/logging.h"
#include "src/core/sif_lock.h"

namespace irvos::core {

inline constexpr const char kSubscriptionSource[] = "subscription_helpers";

}  // namespace irvos::core

template <typename Callback>
irvos_error_t irvos_subscribe_to(irvos_device_t* device, irvos::core::CallbackSlot<Callback>* slot, Callback callback,
                                 void* user_data) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (slot == nullptr) {
        IRVOS_LOG_ERROR(device->api, irvos::core::kSubscriptionSource, IRVOS_ERROR_INTERNAL);
        return IRVOS_ERROR_INTERNAL;
    }
    if (callback == nullptr) {
        IRVOS_LOG_ERROR(device->api, irvos::core::kSubscriptionSource, IRVOS_ERROR_INVALID_PARAMETER);
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    irvos::core::SifLock lock(device->subscription_lock);
    if (slot->subscribed()) {
        IRVOS_LOG_ERROR(device->api, irvos::core::kSubscriptionSource, IRVOS_ERROR_ALREADY_SUBSCRIBED);
        return IRVOS_ERROR_ALREADY_SUBSCRIBED;
    }
    slot->user_data = user_data;
    slot->callback.store(callback);
    return IRVOS_ERROR_NO_ERROR;
}

template <typename Callback>
irvos_error_t irvos_unsubscribe_from(irvos_device_t* device, irvos::core::CallbackSlot<Callback>* slot) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (slot == nullptr) {
        IRVOS_LOG_ERROR(device->api, irvos::core::kSubscriptionSource, IRVOS_ERROR_INTERNAL);
        return IRVOS_ERROR_INTERNAL;
    }
    irvos::core::SifLock lock(device->subscription_lock);
    if (!slot->subscribed()) {
        IRVOS_LOG_ERROR(device->api, irvos::core::kSubscriptionSource, IRVOS_ERROR_NOT_SUBSCRIBED);
        return IRVOS_ERROR_NOT_SUBSCRIBED;
    }
    slot->callback.store(nullptr);
    slot->user_data = nullptr;
    return IRVOS_ERROR_NO_ERROR;
}
