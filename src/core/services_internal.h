// What the engine-service client's source files share: its failure lines, the send callback
// of the request builders, the answer wait and the steps that the reconnect runs under the
// locks it already holds.
#pragma once

#include "src/core/logging.h"
#include "src/core/services.h"

namespace irvos::core::services {

inline constexpr const char kSource[] = "services";

// Logs `error` at debug level as a failure of `function` and hands it back.
inline services_error_t log_failure(const irvos_api_t* api, services_error_t error, int line, const char* function) {
    internal_log_failure_at(api, IRVOS_LOG_LEVEL_DEBUG, kSource, line, string_from_services_error(error),
                            static_cast<uint32_t>(error), function);
    return error;
}

// What an answer handler fills besides the result: nothing, the features of an initialize
// answer (written into the context), or the device list's receiver.
struct AnswerTarget {
    services_context_t* context = nullptr;
    services_device_receiver_t receiver = nullptr;
    void* receiver_user_data = nullptr;
};

// The send callback of every request builder: the frame goes out on the command transport and
// the transport's result is kept for the caller.
struct SendState {
    transport_t* transport = nullptr;
    transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
};
void forward_vysp_data_to_commands_transport(const void* data, size_t size, void* send_state);
// A request that could not be built or sent: CONNECTION_FAILED when the engine has gone,
// UNKNOWN otherwise; NO_ERROR when it went out.
services_error_t send_outcome(vysp_error_t built, const SendState& sent);

// Builds one request with the next transaction id and sends it on the command connection.
// `build` is a request builder bound to its fields: (codec, id, send, send user data).
template <typename Build>
services_error_t send_request(services_context_t* context, Build build, uint32_t* id) {
    *id = ++context->transaction_id;
    SendState sent{context->commands};
    const vysp_error_t built = build(context->vysp, *id, forward_vysp_data_to_commands_transport, &sent);
    return send_outcome(built, sent);
}

// Waits up to 3 s for the answer with transaction id `id` on the command connection.
services_error_t receive_response(services_context_t* context, uint32_t id, const AnswerTarget& target);

// Both transports connected, then the initialize exchange; the failure is logged.
services_error_t connect(services_context_t* context);

// The send-and-wait steps of the head-pose and device-list-change starts, without the lock and
// the feature test (the reconnect holds the lock and resumes what was subscribed).
services_error_t headpose_start(services_context_t* context);
services_error_t device_list_change_start(services_context_t* context);

}  // namespace irvos::core::services

// Logs `error` (a services_error_t) as a failure of the calling function and yields it.
#define SERVICES_LOG_ERROR(api, error) irvos::core::services::log_failure((api), (error), __LINE__, __func__)
