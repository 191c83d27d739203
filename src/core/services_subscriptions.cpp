// The engine-service client's subscription connection: reading head poses and device-list
// changes into the device's or the engine's ring, and lending the transport to a waiter.
#include "src/core/engine.h"
#include "src/core/receivers.h"
#include "src/core/services_internal.h"
#include "src/core/sif_lock.h"
#include "src/core/string_copy.h"

using irvos::core::SifLock;
using irvos::core::SifTryLock;
using namespace irvos::core::services;

namespace {

constexpr uint32_t kLargestReadiness = 7;

// Carries one parse's destinations into the handler and its verdict out. A null device or engine
// means that messages meant for it are dropped.
struct SubscriptionState {
    services_context_t* context = nullptr;
    irvos_device_t* device = nullptr;
    irvos_engine_t* engine = nullptr;
    services_error_t result = SERVICES_ERROR_NO_ERROR;
};

uint32_t valid_when_one(uint32_t validity) { return validity == 1 ? 1 : 0; }

irvos::core::HeadPoseEntry head_pose_entry(const vysp_head_pose_data_t& pose) {
    // Starts zeroed. The position has a single validity for all three coordinates, whereas the
    // rotation has one per axis, so one axis can be invalid alone.
    irvos::core::HeadPoseEntry entry{};
    entry.timestamp_us = pose.timestamp_us;
    entry.position_validity = valid_when_one(pose.position_validity);
    entry.position[0] = pose.position_x;
    entry.position[1] = pose.position_y;
    entry.position[2] = pose.position_z;
    entry.rotation_validity[0] = valid_when_one(pose.rotation_validity_x);
    entry.rotation_validity[1] = valid_when_one(pose.rotation_validity_y);
    entry.rotation_validity[2] = valid_when_one(pose.rotation_validity_z);
    entry.rotation[0] = pose.rotation_x;
    entry.rotation[1] = pose.rotation_y;
    entry.rotation[2] = pose.rotation_z;
    return entry;
}

engine_device_list_change_t list_change(const vysp_device_list_change_data_t& message) {
    engine_device_list_change_t change{};
    change.timestamp_us = message.timestamp_us;
    terminated_string_copy(change.url, message.url, sizeof change.url);
    // Values 0 to 6 pass unchanged; 7 and above all become 7.
    change.readiness = message.readiness <= 6 ? message.readiness : kLargestReadiness;
    // A kind beyond VYSP_LIST_CHANGE_CHANGED is reported as a plain change, so the engine's ring
    // holds no kind above that one.
    change.change = message.change <= VYSP_LIST_CHANGE_CHANGED ? message.change
                                                               : static_cast<vysp_list_change_t>(VYSP_LIST_CHANGE_CHANGED);
    return change;
}

// Called by the parser during services_process_subscriptions, with the subscription lock held.
// Data messages go straight to the receiving function; the entry is a local, valid only during
// that call.
void subscription_handler(const vysp_message_t* message, void* user_data) {
    auto& state = *static_cast<SubscriptionState*>(user_data);
    switch (message->type) {
        case VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE:
            // A connection of a device subscribes head pose only; without a device it is dropped.
            if (state.device != nullptr) {
                const irvos::core::HeadPoseEntry entry = head_pose_entry(message->payload.head_pose);
                receive_head_pose_data(state.device, &entry);
            }
            return;
        case VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE:
            // A change that arrives without an engine is dropped silently and does not count as an
            // error.
            if (state.engine != nullptr) {
                const engine_device_list_change_t change = list_change(message->payload.device_list_change);
                receive_device_list_change_data(state.engine, &change);
            }
            return;
        case VYSP_OP_TYPE_INVALID_OPERATION:
            if (state.result == SERVICES_ERROR_NO_ERROR) {
                state.result = SERVICES_LOG_ERROR(state.context->api, SERVICES_ERROR_NOT_SUPPORTED);
            }
            return;
        default:
            // Keeps the first failure of this parse; data messages handled in the same parse are
            // still delivered.
            if (state.result == SERVICES_ERROR_NO_ERROR) state.result = SERVICES_ERROR_UNEXPECTED_MESSAGE_TYPE;
            return;
    }
}

}  // namespace

services_error_t services_process_subscriptions(services_context_t* context, irvos_device_t* device,
                                                irvos_engine_t* engine) {
    // Having nothing to read from is no failure here, unlike in services_wait_for_subscriptions,
    // which returns SERVICES_ERROR_NOT_AVAILABLE.
    if (context == nullptr || context->subscription_lock == nullptr) return SERVICES_ERROR_NO_ERROR;
    // Never blocks: while a waiter holds the transport, the next call reads instead.
    SifTryLock lock(context->subscription_lock);
    if (!lock.owned() || context->subscriptions == nullptr) return SERVICES_ERROR_NO_ERROR;
    // Reads until the transport is empty, so one call delivers all that is pending: with two
    // chunks waiting it receives three times, the last giving size 0.
    for (;;) {
        size_t size = 0;
        const uint8_t* data = nullptr;
        if (transport_receive(context->subscriptions, &size, &data, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
            return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_CONNECTION_FAILED);
        }
        if (size == 0) return SERVICES_ERROR_NO_ERROR;
        // Fresh for each chunk, since any failure ends the loop below and none has to be carried
        // over.
        SubscriptionState state{context, device, engine};
        const vysp_error_t parsed = vysp_parse_message(context->vysp, data, size, subscription_handler, &state);
        // A frame split over two reads is not an error: its start stays in the parser until
        // the rest arrives.
        if (parsed != VYSP_ERROR_NO_ERROR && parsed != VYSP_ERROR_NEED_MORE_DATA) {
            return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_PROTOCOL);
        }
        // Ends the drain early; whatever the transport still holds is left for the next call.
        if (state.result != SERVICES_ERROR_NO_ERROR) return SERVICES_LOG_ERROR(context->api, state.result);
    }
}

// A non-null result means the subscription lock is held, and the caller must hand it back with
// services_release_subscription_transport. Null means nothing is held, whether the lock was busy
// or there is no connection.
transport_t* services_acquire_subscription_transport(services_context_t* context) {
    if (context == nullptr || context->subscription_lock == nullptr) return nullptr;
    if (sif_mutex_try_lock(context->subscription_lock) != 1) return nullptr;
    if (context->subscriptions == nullptr) {
        // The caller releases only after a non-null result, so the lock has to be given back here
        // or it would stay taken.
        sif_mutex_unlock(context->subscription_lock);
        return nullptr;
    }
    return context->subscriptions;
}

void services_release_subscription_transport(services_context_t* context) {
    // Makes no check of its own: call it once for each successful acquire, with the same context.
    sif_mutex_unlock(context->subscription_lock);
}

services_error_t services_wait_for_subscriptions(services_context_t* context, uint64_t timeout_us, bool* timed_out) {
    if (context == nullptr || context->subscription_lock == nullptr) return SERVICES_ERROR_NOT_AVAILABLE;
    // Blocks for the lock, then keeps it during the whole wait. Meanwhile
    // services_process_subscriptions returns at once without reading.
    SifLock lock(context->subscription_lock);
    if (context->subscriptions == nullptr) return SERVICES_ERROR_NOT_AVAILABLE;
    int fired = -1;
    // Only waits and takes no data; a later services_process_subscriptions call does the reading,
    // after this lock is released.
    switch (transport_wait(&context->subscriptions, 1, timeout_us, &fired)) {
        case TRANSPORT_ERROR_NO_ERROR: return SERVICES_ERROR_NO_ERROR;
        case TRANSPORT_ERROR_TIMED_OUT:
            // Written only on a timeout, which also returns success, so the caller must set it to
            // false beforehand to tell the two apart.
            if (timed_out != nullptr) *timed_out = true;
            return SERVICES_ERROR_NO_ERROR;
        default: return SERVICES_ERROR_CONNECTION_FAILED;
    }
}

services_error_t services_clear_callback_buffers(services_context_t* context) {
    return SERVICES_LOG_ERROR(context != nullptr ? context->api : nullptr, SERVICES_ERROR_NOT_AVAILABLE);
}
