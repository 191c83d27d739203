// Building, connecting, reconnecting and releasing the engine-service client.
#include <cstring>

#include "src/core/services_internal.h"
#include "src/core/sif_lock.h"

using irvos::core::SifLock;
using namespace irvos::core::services;

namespace {

// Each connection's handshake (mode, process id, client id) must finish within this. The research
// build opens the link whenever it creates a device, and keeps that short when no engine runs.
#if defined(IRVOS_RESEARCH_BUILD)
constexpr uint64_t kConnectTimeoutUs = 100'000;
#else
// Applies to each of the two connects separately, so opening both can take up to twice this before
// the initialize exchange begins.
constexpr uint64_t kConnectTimeoutUs = 1'000'000;
#endif

// Gives the api's allocator the signature the codec calls; the user pointer is the api that
// services_init stores in vysp_alloc.
void* vysp_alloc_func(void* api, size_t size) { return internal_api_alloc(static_cast<irvos_api_t*>(api), size); }
void vysp_free_func(void* api, void* memory) { internal_api_free(static_cast<irvos_api_t*>(api), memory); }

// A false return may leave the first objects built. They stay in the context, where services_term
// finds and releases them.
bool create_locks(services_context_t* context) {
    context->sif = sif_context_create(2, 0, 0, context->sif_region, sizeof context->sif_region);
    if (context->sif == nullptr) return false;
    context->command_lock = sif_mutex_create(context->sif);
    if (context->command_lock == nullptr) return false;
    context->subscription_lock = sif_mutex_create(context->sif);
    return context->subscription_lock != nullptr;
}

// Only creates the transports; connect() opens them. When the first creation fails the second is
// not tried, and its pointer stays null for services_term to skip.
bool create_transports(services_context_t* context) {
    return transport_create(&context->commands, context->commands_region, sizeof context->commands_region,
                            kServicesUrl, internal_transport_log, context->api) == TRANSPORT_ERROR_NO_ERROR &&
           transport_create(&context->subscriptions, context->subscriptions_region,
                            sizeof context->subscriptions_region, kServicesUrl, internal_transport_log,
                            context->api) == TRANSPORT_ERROR_NO_ERROR;
}

// The codec is built in the context's single region, so a previous one must be destroyed first, as
// services_reconnect does.
bool create_vysp(services_context_t* context) {
    context->vysp = nullptr;
    return vysp_context_create(&context->vysp, context->vysp_region, sizeof context->vysp_region,
                               &context->vysp_alloc, &context->vysp_log) == VYSP_ERROR_NO_ERROR;
}

void destroy_vysp(services_context_t* context) {
    if (context->vysp != nullptr) vysp_context_destroy(context->vysp);
    context->vysp = nullptr;
}

// Takes the pointer by reference, so the context's own member becomes null and closing it again
// does nothing.
void close_transport(transport_t*& transport) {
    if (transport == nullptr) return;
    transport_disconnect(transport);
    transport_destroy(transport);
    transport = nullptr;
}

void destroy_lock(sif_mutex*& lock) {
    if (lock != nullptr) sif_mutex_destroy(lock);
    lock = nullptr;
}

// Releases what services_init built and answers `error`, logged.
services_error_t failed_init(services_context_t* context, services_error_t error, int line) {
    // services_term leaves context->api set, so the failure can still be logged after the release.
    services_term(context);
    return log_failure(context->api, error, line, "services_init");
}

}  // namespace

namespace irvos::core::services {

// Called by the codec with the bytes of a built request. It cannot return a result, so the outcome
// of the send goes into the SendState that send_outcome later reads. Zero bytes count as an error
// and are not sent.
void forward_vysp_data_to_commands_transport(const void* data, size_t size, void* send_state) {
    auto* sent = static_cast<SendState*>(send_state);
    sent->error = size == 0 ? TRANSPORT_ERROR_INVALID_PARAMETER : transport_send(sent->transport, data, size, 0);
}

// A lost connection is tested first, so it is reported as such even when the codec also returned
// an error; the other failures all become SERVICES_ERROR_UNKNOWN.
services_error_t send_outcome(vysp_error_t built, const SendState& sent) {
    if (sent.error == TRANSPORT_ERROR_CONNECTION_FAILED) return SERVICES_ERROR_CONNECTION_FAILED;
    // A request that could not be built went nowhere: waiting for its answer would be in vain.
    if (sent.error != TRANSPORT_ERROR_NO_ERROR || built != VYSP_ERROR_NO_ERROR) return SERVICES_ERROR_UNKNOWN;
    return SERVICES_ERROR_NO_ERROR;
}

// Used by services_init and services_reconnect: opens both transports, then runs the initialize
// exchange on the command connection. It takes neither lock in its own body; services_reconnect
// calls it with both held, services_init before the context is in use. Any failed step is reported
// as SERVICES_ERROR_NOT_AVAILABLE.
services_error_t connect(services_context_t* context) {
    if (transport_connect(context->commands, TRANSPORT_MODE_SERVICE_COMMANDS, kConnectTimeoutUs) !=
            TRANSPORT_ERROR_NO_ERROR ||
        transport_connect(context->subscriptions, TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS, kConnectTimeoutUs) !=
            TRANSPORT_ERROR_NO_ERROR) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_NOT_AVAILABLE);
    }
    // The engine links this command connection to the subscription connection it names.
    const auto subscription_client = static_cast<uint32_t>(transport_get_client_id(context->subscriptions));
    // Set by send_request and handed to receive_response, which ties the awaited answer to this
    // request.
    uint32_t id = 0;
    const services_error_t sent = send_request(
        context,
        [&](vysp_context_t* vysp, uint32_t request_id, vysp_send_func_t send, void* user) {
            return vysp_request_initialize(vysp, request_id, context->url, subscription_client, send, user);
        },
        &id);
    if (sent != SERVICES_ERROR_NO_ERROR) return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_NOT_AVAILABLE);
    if (receive_response(context, id, AnswerTarget{context}) != SERVICES_ERROR_NO_ERROR) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_NOT_AVAILABLE);
    }
    return SERVICES_ERROR_NO_ERROR;
}

}  // namespace irvos::core::services

// Builds in the order locks, transports, codec, connection, and every failure after the null check
// goes through failed_init. The context is overwritten first, so a live one must go through
// services_term before it is passed here again. The built objects live in regions inside the
// context, which must therefore not be moved or copied afterwards.
services_error_t services_init(irvos_api_t* api, services_context_t* context, const char* url) {
    if (context == nullptr) return SERVICES_ERROR_INTERNAL;
    *context = services_context_t{};
    context->api = api;
    // Refuses a URL of 256 characters or more; the longest accepted one, 255 characters, fills the
    // array with its terminator, so the copy below fits.
    if (api == nullptr || url == nullptr || std::strlen(url) >= sizeof context->url) {
        return failed_init(context, SERVICES_ERROR_INTERNAL, __LINE__);
    }
    std::strcpy(context->url, url);
    if (!create_locks(context)) return failed_init(context, SERVICES_ERROR_INTERNAL, __LINE__);
    if (!create_transports(context)) return failed_init(context, SERVICES_ERROR_NOT_AVAILABLE, __LINE__);
    // Both structures must be filled before create_vysp passes their addresses to the codec. They
    // are members of the context, so a reconnect can use them again.
    context->vysp_log = vysp_custom_log_t{api, internal_vysp_log};
    context->vysp_alloc = vysp_custom_alloc_t{api, vysp_alloc_func, vysp_free_func};
    if (!create_vysp(context)) return failed_init(context, SERVICES_ERROR_NOT_AVAILABLE, __LINE__);
    if (connect(context) != SERVICES_ERROR_NO_ERROR) {
        return failed_init(context, SERVICES_ERROR_NOT_AVAILABLE, __LINE__);
    }
    return SERVICES_ERROR_NO_ERROR;
}

// Each part is tested for null before its release and set to null after it, which lets this run on
// a half-built context as well as a second time.
services_error_t services_term(services_context_t* context) {
    if (context == nullptr) return SERVICES_ERROR_NO_ERROR;
    // Command lock first, as in the reconnect.
    if (context->command_lock != nullptr) sif_mutex_lock(context->command_lock);
    // Holding both locks keeps the transports and the codec from being torn down under a running
    // request or a waiter.
    if (context->subscription_lock != nullptr) sif_mutex_lock(context->subscription_lock);
    destroy_vysp(context);
    close_transport(context->subscriptions);
    close_transport(context->commands);
    // Both locks are released before they are destroyed. From here on no other thread may use the
    // context, since the mutexes themselves go away.
    if (context->subscription_lock != nullptr) sif_mutex_unlock(context->subscription_lock);
    if (context->command_lock != nullptr) sif_mutex_unlock(context->command_lock);
    destroy_lock(context->command_lock);
    destroy_lock(context->subscription_lock);
    // Last, because the two mutexes were created from this sif context.
    if (context->sif != nullptr) sif_context_destroy(context->sif);
    context->sif = nullptr;
    return SERVICES_ERROR_NO_ERROR;
}

services_error_t services_reconnect(services_context_t* context) {
    // A null command lock means the context was never completed or has been terminated, so there
    // is nothing to reconnect.
    if (context == nullptr || context->command_lock == nullptr) return SERVICES_ERROR_NOT_AVAILABLE;
    // Lock order: command lock, then subscription-transport lock.
    SifLock commands(context->command_lock);
    SifLock subscriptions(context->subscription_lock);
    if (context->commands == nullptr || context->subscriptions == nullptr) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_NOT_AVAILABLE);
    }
    // A fresh codec: bytes of a frame the old connection left half-read must not be completed
    // by the new connection's first bytes.
    destroy_vysp(context);
    if (!create_vysp(context)) return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_CONNECTION_FAILED);
    // Disconnected but not destroyed: connect() reopens the same transport objects, and after a
    // failure they still exist for another attempt.
    transport_disconnect(context->subscriptions);
    transport_disconnect(context->commands);
    if (connect(context) != SERVICES_ERROR_NO_ERROR) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_CONNECTION_FAILED);
    }
    // The flag tells what was subscribed before the connection was lost. The start runs under the
    // command lock already held here; if it fails, the device-list subscription below is not
    // attempted.
    if (context->head_pose_subscribed != 0 && headpose_start(context) != SERVICES_ERROR_NO_ERROR) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_CONNECTION_FAILED);
    }
    if (context->device_list_changes_subscribed != 0 &&
        device_list_change_start(context) != SERVICES_ERROR_NO_ERROR) {
        return SERVICES_LOG_ERROR(context->api, SERVICES_ERROR_CONNECTION_FAILED);
    }
    return SERVICES_ERROR_NO_ERROR;
}

bool services_supports_feature(const services_context_t* context, services_feature_t feature) {
    // The range test keeps the index inside `features`, whose length depends on the build: value 6
    // is accepted only where the count is 7.
    if (context == nullptr || feature < 0 || feature >= kServicesFeatureCount) return false;
    return context->features[feature] != 0;
}
