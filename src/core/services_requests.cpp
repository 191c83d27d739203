// The engine-service client's requests: each takes the command lock, tests the feature the
// engine must offer, sends the request with the next transaction id and waits for the answer
// with that id.
#include <algorithm>

#include "src/core/monotonic_clock.h"
#include "src/core/services_internal.h"
#include "src/core/sif_lock.h"
#include "src/core/string_copy.h"
#include "src/api/irvos_engine.h"

using irvos::core::SifLock;
using namespace irvos::core::services;

namespace {

// The clock is tested only before a slice begins, so a wait started just short of the deadline can
// end about one slice late: 3,000,000 + 50,000 us, roughly 3.05 s, with the command lock held all
// that time.
constexpr int64_t kAnswerWaitUs = 3'000'000;
// The wait on the command transport is cut into slices so that the clock is read this often.
constexpr uint64_t kAnswerSliceUs = 50'000;
// Ceiling for the readiness handed to a receiver. services_subscriptions.cpp defines the same
// ceiling for device-list changes, so change both together or one device shows two readiness
// values.
constexpr uint32_t kLargestReadiness = 7;

// What the answer handler learns from one parse.
struct AnswerState {
    uint32_t expected_id = 0;
    // Borrowed from the caller of receive_response, often as a temporary that lives only until
    // that call returns, so the state must not outlive the wait.
    const AnswerTarget* target = nullptr;
    // Means only that a message with the expected id came, not that it succeeded; receive_response
    // therefore looks at `result` first.
    bool answer_seen = false;
    services_error_t result = SERVICES_ERROR_NO_ERROR;
};

// The first failure a parse meets is the one reported.
void fail(AnswerState& state, services_error_t error) {
    // A later call leaves the recorded error alone, so handlers can report a specific cause first
    // and then a general one as a fallback.
    if (state.result == SERVICES_ERROR_NO_ERROR) state.result = error;
}

// Exactly 1 counts as offered; 0, 2 or any other value from the engine is stored as 0.
uint8_t offered(uint32_t flag) { return flag == 1 ? 1 : 0; }

// The message's feature numbers do not follow the order of these lines (feature_10 is stored
// before feature_9), so pair them by name, not by position. Each call overwrites the slots, so a
// later initialize answer can withdraw a feature as well as grant it.
void store_features(services_context_t* context, const vysp_features_t& features) {
    context->features[SERVICES_FEATURE_HEAD_POSE] = offered(features.feature_1);
    context->features[SERVICES_FEATURE_DISPLAY_INFO] = offered(features.feature_2);
    context->features[SERVICES_FEATURE_STREAM_STATUS] = offered(features.feature_3);
    context->features[SERVICES_FEATURE_LIST_DEVICES] = offered(features.feature_8);
    context->features[SERVICES_FEATURE_FW_UPGRADE_ALLOWED] = offered(features.feature_10);
    context->features[SERVICES_FEATURE_DEVICE_LIST_CHANGES] = offered(features.feature_9);
#if defined(IRVOS_RESEARCH_BUILD)
    context->features[SERVICES_FEATURE_STATISTICS] = offered(features.feature_13);
#endif
}

// Runs inside the parse, while services_list_devices still holds the command lock. The receiver
// should therefore be quick and must not start another request on the same context, which would
// want that lock.
void hand_out_devices(const vysp_response_list_devices_data_t& answer, const AnswerTarget& target) {
    if (target.receiver == nullptr) return;
    // A count of zero or less makes no receiver call and is not a failure: the caller sees an
    // empty list as success without any call.
    for (int32_t i = 0; i < answer.device_count; ++i) {
        const vysp_device_info_t& listed = answer.devices[i];
        // Lives for one turn of the loop, so a receiver that wants to keep a device has to copy it
        // rather than store the pointer. The braces zero whatever the copies below do not fill.
        irvos_enumerated_device_t device{};
        terminated_string_copy(device.url, listed.url, sizeof device.url);
        terminated_string_copy(device.serial_number, listed.serial_number, sizeof device.serial_number);
        terminated_string_copy(device.model, listed.model, sizeof device.model);
        terminated_string_copy(device.generation, listed.generation, sizeof device.generation);
        terminated_string_copy(device.firmware_version, listed.firmware_version, sizeof device.firmware_version);
        terminated_string_copy(device.extra_info, listed.extra_info, sizeof device.extra_info);
        // A listed readiness of 3 stays 3, while 12 becomes 7, so receivers never see a value
        // above the ceiling.
        device.readiness = std::min<uint32_t>(listed.readiness, kLargestReadiness);
        target.receiver(&device, target.receiver_user_data);
    }
}

// The parser calls this during vysp_parse_message. It returns nothing, so its verdict travels back
// through the AnswerState that receive_response passed as user data.
void command_response_handler(const vysp_message_t* message, void* user_data) {
    auto& state = *static_cast<AnswerState*>(user_data);
    if (message->id != state.expected_id) {
        // An answer to an earlier request, come too late: this wait ends with the error.
        fail(state, SERVICES_ERROR_UNEXPECTED_TRANSACTION_ID);
        // Leaves `answer_seen` false and the payload unread, so nothing from a stale answer
        // reaches the context or the receiver.
        return;
    }
    // Set before the type is examined, so that an answer without an op error also ends the wait.
    // Otherwise a stream-status answer would be ignored until the deadline passed.
    state.answer_seen = true;
    // Only the answers carry an op error; the record of any other message type begins with
    // something else, so the type decides first whether there is one to read.
    const auto read_op_error = [&] {
        // Records a mapped failure and also returns the raw value, because the device list may be
        // read only when there was no error.
        const vysp_op_error_t op_error = message->payload.result.op_error;
        if (op_error != VYSP_OP_ERROR_NO_ERROR) fail(state, services_error_from_vysp_op_error(op_error));
        return op_error;
    };
    switch (message->type) {
        case VYSP_OP_TYPE_INVALID_OPERATION:
            // Reading the op error first gives it priority: op error 1 is reported as
            // SERVICES_ERROR_UNKNOWN, while op error 0 records nothing and lets the next line
            // report SERVICES_ERROR_NOT_SUPPORTED.
            read_op_error();
            fail(state, SERVICES_ERROR_NOT_SUPPORTED);
            return;
        case VYSP_OP_TYPE_RESPONSE_INITIALIZE:
            read_op_error();
            // Requests that pass an empty AnswerTarget have no context here, so they cannot alter
            // the feature table.
            if (state.target->context != nullptr) {
                store_features(state.target->context, message->payload.response_initialize.features);
            }
            return;
        case VYSP_OP_TYPE_RESPONSE_HEADPOSE_START:
        case VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP:
        case VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START:
        case VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP:
        case VYSP_OP_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED:
#if defined(IRVOS_RESEARCH_BUILD)
        case VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS:
#endif
            // The op error is the whole content of interest: zero leaves `result` clear and the
            // request succeeds.
            read_op_error();
            return;
        case VYSP_OP_TYPE_RESPONSE_NOTIFY_STREAM_STATUS:
            return;  // carries no op error
        case VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO:
            // Comes first so that an error named by the engine is reported in preference to the
            // fixed one below.
            read_op_error();
            // The display fields are not kept, so the request never succeeds.
            fail(state, SERVICES_ERROR_NOT_AVAILABLE);
            return;
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES:
            // With an op error the receiver is not called at all, so a failed request hands out no
            // partial list.
            if (read_op_error() == VYSP_OP_ERROR_NO_ERROR) {
                hand_out_devices(message->payload.response_list_devices, *state.target);
            }
            return;
        default:
            // The id matched, but the type is no known answer. Without IRVOS_RESEARCH_BUILD a
            // statistics answer ends here too.
            fail(state, SERVICES_ERROR_UNEXPECTED_MESSAGE_TYPE);
            return;
    }
}

// Sends one request and waits for its answer, the command lock held; a failure is logged
// under `function`. `build` is a request builder bound to its fields (see send_request).
template <typename Build>
services_error_t exchange(services_context_t* context, Build build, const AnswerTarget& target, const char* function,
                          int line) {
    uint32_t id = 0;
    const services_error_t sent = send_request(context, build, &id);
    // Returning here avoids a full answer wait for a request that never went out. `line` and
    // `function` come from the caller, so the log names the request and not this helper.
    if (sent != SERVICES_ERROR_NO_ERROR) return log_failure(context->api, sent, line, function);
    // The lock must stay held from the send to this point: requests share one connection, and an
    // answer bearing another request's id would end this wait with an error.
    const services_error_t answered = receive_response(context, id, target);
    if (answered != SERVICES_ERROR_NO_ERROR) return log_failure(context->api, answered, line, function);
    return SERVICES_ERROR_NO_ERROR;
}

// The request pattern: with the command lock held and the feature offered, `step` runs (a
// feature the engine does not offer: SERVICES_ERROR_NOT_SUPPORTED, logged, nothing sent).
template <typename Step>
services_error_t with_feature(services_context_t* context, services_feature_t feature, const char* function, int line,
                              Step step) {
    // Has to precede the lock, which is itself a member of the context. Nothing is logged, since
    // there may be no context to take the api from.
    if (context == nullptr || context->command_lock == nullptr) return SERVICES_ERROR_NOT_AVAILABLE;
    // Held until `step` returns, so the feature test, the send, the wait and any change of a
    // subscription flag form one unit. Other requests queue behind it.
    SifLock lock(context->command_lock);
    // Tested under the lock because an initialize answer rewrites the feature table, and the
    // reconnect does that with the lock held.
    if (!services_supports_feature(context, feature)) {
        return log_failure(context->api, SERVICES_ERROR_NOT_SUPPORTED, line, function);
    }
    // `step` runs with the lock taken, so it must call the unlocked helpers and not another public
    // request.
    return step();
}

}  // namespace

namespace irvos::core::services {

// The caller holds the command lock and has just sent request `id`. Each turn waits for one slice,
// receives what is there and parses it, until the handler reports a failure or an answer, the
// connection or parse fails, or time runs out.
services_error_t receive_response(services_context_t* context, uint32_t id, const AnswerTarget& target) {
    // One state serves the whole wait, so an answer that arrives in several pieces is still judged
    // against the same id and target.
    AnswerState state{id, &target};
    const int64_t deadline = irvos::core::monotonic_us() + kAnswerWaitUs;
    while (irvos::core::monotonic_us() < deadline) {
        int fired = -1;
        const transport_error_t waited = transport_wait(&context->commands, 1, kAnswerSliceUs, &fired);
        // Only the slice has expired, not the whole wait; the loop condition decides whether
        // another slice begins.
        if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
        if (waited != TRANSPORT_ERROR_NO_ERROR) return SERVICES_ERROR_CONNECTION_FAILED;
        size_t size = 0;
        const uint8_t* data = nullptr;
        if (transport_receive(context->commands, &size, &data, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
            return SERVICES_ERROR_CONNECTION_FAILED;
        }
        // A wake-up without bytes is neither an answer nor a failure; the deadline still bounds
        // how often this can repeat.
        if (size == 0) continue;
        const vysp_error_t parsed = vysp_parse_message(context->vysp, data, size, command_response_handler, &state);
        // Must come before the `answer_seen` test: an answer with an op error sets both, and would
        // otherwise count as success.
        if (state.result != SERVICES_ERROR_NO_ERROR) return state.result;
        // An answer that came whole counts even when the start of a later frame came with it.
        if (state.answer_seen) return SERVICES_ERROR_NO_ERROR;
        // Checked last, so a complete answer outranks trouble in the bytes after it. On
        // VYSP_ERROR_NEED_MORE_DATA the loop goes on to fetch the rest of the frame.
        if (parsed != VYSP_ERROR_NO_ERROR && parsed != VYSP_ERROR_NEED_MORE_DATA) return SERVICES_ERROR_PROTOCOL;
    }
    return SERVICES_ERROR_SERVICE_NO_RESPONSE;
}

services_error_t headpose_start(services_context_t* context) {
    const services_error_t started =
        exchange(context, vysp_request_headpose_start, AnswerTarget{}, "headpose_start", __LINE__);
    // Set only once the engine has confirmed, because the reconnect resumes what was subscribed. A
    // failure leaves the flag as it was.
    if (started == SERVICES_ERROR_NO_ERROR) context->head_pose_subscribed = 1;
    return started;
}

services_error_t device_list_change_start(services_context_t* context) {
    const services_error_t started = exchange(context, vysp_request_device_list_changes_start, AnswerTarget{},
                                              "device_list_change_start", __LINE__);
    if (started == SERVICES_ERROR_NO_ERROR) context->device_list_changes_subscribed = 1;
    return started;
}

}  // namespace irvos::core::services

services_error_t services_headpose_start(services_context_t* context) {
    return with_feature(context, SERVICES_FEATURE_HEAD_POSE, __func__, __LINE__,
                        [context] { return headpose_start(context); });
}

services_error_t services_headpose_stop(services_context_t* context) {
    return with_feature(context, SERVICES_FEATURE_HEAD_POSE, __func__, __LINE__, [context] {
        const services_error_t stopped =
            exchange(context, vysp_request_headpose_stop, AnswerTarget{}, "services_headpose_stop", __LINE__);
        // Cleared only on a confirmed stop; after a failed or unanswered one the head pose still
        // counts as subscribed.
        if (stopped == SERVICES_ERROR_NO_ERROR) context->head_pose_subscribed = 0;
        return stopped;
    });
}

services_error_t services_device_list_change_start(services_context_t* context) {
    return with_feature(context, SERVICES_FEATURE_DEVICE_LIST_CHANGES, __func__, __LINE__,
                        [context] { return device_list_change_start(context); });
}

services_error_t services_device_list_change_stop(services_context_t* context) {
    return with_feature(context, SERVICES_FEATURE_DEVICE_LIST_CHANGES, __func__, __LINE__, [context] {
        const services_error_t stopped = exchange(context, vysp_request_device_list_changes_stop, AnswerTarget{},
                                                  "services_device_list_change_stop", __LINE__);
        if (stopped == SERVICES_ERROR_NO_ERROR) context->device_list_changes_subscribed = 0;
        return stopped;
    });
}

services_error_t services_get_display_info(services_context_t* context, irvos_display_info_t* /*info*/) {
    // The result structure is never written, so a caller must not read it after the call.
    return with_feature(context, SERVICES_FEATURE_DISPLAY_INFO, __func__, __LINE__, [context] {
        return exchange(context, vysp_request_get_display_info, AnswerTarget{}, "services_get_display_info",
                        __LINE__);
    });
}

services_error_t services_list_devices(services_context_t* context, services_device_receiver_t receiver,
                                       void* user_data) {
    return with_feature(context, SERVICES_FEATURE_LIST_DEVICES, __func__, __LINE__, [&] {
        // The receiver is called before exchange returns, so `user_data` need only stay valid for
        // the duration of this call.
        return exchange(context, vysp_request_list_devices, AnswerTarget{nullptr, receiver, user_data},
                        "services_list_devices", __LINE__);
    });
}

services_error_t services_set_fw_upgrade_allowed(services_context_t* context, bool allowed) {
    return with_feature(context, SERVICES_FEATURE_FW_UPGRADE_ALLOWED, __func__, __LINE__, [&] {
        // Adapts a builder with an extra field to the four arguments that send_request passes,
        // turning the bool into 1 or 0.
        const auto build = [allowed](vysp_context_t* vysp, uint32_t id, vysp_send_func_t send, void* user) {
            return vysp_request_set_fw_upgrade_allowed(vysp, id, allowed ? 1 : 0, send, user);
        };
        return exchange(context, build, AnswerTarget{}, "services_set_fw_upgrade_allowed", __LINE__);
    });
}

services_error_t services_notify_stream_status(services_context_t* context, const vysp_stream_t* started,
                                               int32_t started_count, const vysp_stream_t* stopped,
                                               int32_t stopped_count) {
    // Repeats the steps of with_feature and exchange by hand because those log their failures,
    // whereas here each failure is only returned.
    if (context == nullptr || context->command_lock == nullptr) return SERVICES_ERROR_NOT_AVAILABLE;
    SifLock lock(context->command_lock);
    if (!services_supports_feature(context, SERVICES_FEATURE_STREAM_STATUS)) return SERVICES_ERROR_NOT_SUPPORTED;
    uint32_t id = 0;
    const services_error_t sent = send_request(
        context,
        [&](vysp_context_t* vysp, uint32_t request_id, vysp_send_func_t send, void* user) {
            // Runs within send_request, so capturing the arrays and counts by reference is sound:
            // the caller's variables outlive the call.
            return vysp_request_notify_stream_status(vysp, request_id, started, started_count, stopped, stopped_count,
                                                     send, user);
        },
        &id);
    if (sent != SERVICES_ERROR_NO_ERROR) return sent;
    return receive_response(context, id, AnswerTarget{});
}

#if defined(IRVOS_RESEARCH_BUILD)
services_error_t services_send_statistics(services_context_t* context, const char* key, const char* value) {
    return with_feature(context, SERVICES_FEATURE_STATISTICS, __func__, __LINE__, [&] {
        const auto build = [key, value](vysp_context_t* vysp, uint32_t id, vysp_send_func_t send, void* user) {
            return vysp_request_send_statistics(vysp, id, key, value, send, user);
        };
        return exchange(context, build, AnswerTarget{}, "services_send_statistics", __LINE__);
    });
}
#endif
