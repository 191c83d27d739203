// The engine handle: creation, destruction, the device-list-change ring and its delivery.
#include "src/core/engine.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "src/core/callback_flag.h"
#include "src/core/logging.h"
#include "src/core/sif_lock.h"

using irvos::core::SifLock;

namespace {

// Builds and tears down an engine handle, queues device-list changes in its ring, and hands them
// to a callback on the thread that calls engine_process_callbacks. Creation goes from memory to
// locks to the service connection, and a failure after the allocation is undone by engine_destroy,
// which copes with a half-built handle. Producers push under the buffer lock alone; a delivery
// first reads the subscription connection, then drains the ring with the API, delivery and buffer
// locks held. Service errors are narrowed to engine errors before they are logged and returned.
constexpr const char kSource[] = "engine";
constexpr unsigned kLargestReadiness = 7;

// Line and function come in as arguments because __LINE__ and __func__ must be expanded at the
// failing statement; expanded here they would name this helper.
engine_error_t logged(const irvos_api_t* api, engine_error_t error, int line, const char* function) {
    internal_log_failure_at(api, IRVOS_LOG_LEVEL_DEBUG, kSource, line, string_from_engine_error(error),
                            static_cast<uint32_t>(error), function);
    return error;
}

// Stops at the first failure and leaves what exists in the handle. Pointers not reached are still
// null, which is how engine_destroy knows what to release.
bool create_locks(irvos_engine_t* engine) {
    // The context is given a region inside the handle itself, so it has to be destroyed before the
    // handle's memory is freed.
    engine->sif = sif_context_create(3, 0, 0, engine->sif_region, sizeof engine->sif_region);
    if (engine->sif == nullptr) return false;
    for (sif_mutex** lock : {&engine->api_lock, &engine->buffer_lock, &engine->delivery_lock}) {
        *lock = sif_mutex_create(engine->sif);
        if (*lock == nullptr) return false;
    }
    return true;
}

engine_error_t from_init_error(services_error_t error) {
    switch (error) {
        case SERVICES_ERROR_NO_ERROR: return ENGINE_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_AVAILABLE: return ENGINE_ERROR_NOT_AVAILABLE;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return ENGINE_ERROR_CONNECTION_FAILED;
        default: return ENGINE_ERROR_INTERNAL;
    }
}

// Differs from from_init_error in one case: "not supported" counts as a failed connection here,
// while during creation it falls to the default and becomes an internal error.
engine_error_t from_process_error(services_error_t error) {
    switch (error) {
        case SERVICES_ERROR_NO_ERROR: return ENGINE_ERROR_NO_ERROR;
        case SERVICES_ERROR_NOT_AVAILABLE: return ENGINE_ERROR_NOT_AVAILABLE;
        case SERVICES_ERROR_CONNECTION_FAILED:
        case SERVICES_ERROR_NOT_SUPPORTED:
        case SERVICES_ERROR_SERVICE_NO_RESPONSE: return ENGINE_ERROR_CONNECTION_FAILED;
        default: return ENGINE_ERROR_INTERNAL;
    }
}

}  // namespace

const char* string_from_engine_error(engine_error_t error) {
    switch (error) {
        case ENGINE_ERROR_NO_ERROR: return "ENGINE_ERROR_NO_ERROR";
        case ENGINE_ERROR_INTERNAL: return "ENGINE_ERROR_INTERNAL";
        case ENGINE_ERROR_NOT_AVAILABLE: return "ENGINE_ERROR_NOT_AVAILABLE";
        case ENGINE_ERROR_CONNECTION_FAILED: return "ENGINE_ERROR_CONNECTION_FAILED";
        case ENGINE_ERROR_ALLOCATION_FAILED: return "ENGINE_ERROR_ALLOCATION_FAILED";
        case ENGINE_ERROR_INVALID_PARAMETER: return "ENGINE_ERROR_INVALID_PARAMETER";
    }
    // Per-thread storage keeps the text alive after the return, until the same thread asks for
    // another undefined code. The value 2 has no enumerator, so it gives "Undefined engine error
    // (0x2)."
    thread_local char undefined[64];
    std::snprintf(undefined, sizeof undefined, "Undefined engine error (0x%x).", static_cast<unsigned>(error));
    return undefined;
}

engine_error_t engine_create(irvos_api_t* api, irvos_engine_t** out) {
    if (api == nullptr) return ENGINE_ERROR_INVALID_PARAMETER;
    if (out == nullptr) return logged(api, ENGINE_ERROR_INVALID_PARAMETER, __LINE__, __func__);
    *out = nullptr;
    void* memory = internal_api_alloc(api, sizeof(irvos_engine_t));
    if (memory == nullptr) return logged(api, ENGINE_ERROR_ALLOCATION_FAILED, __LINE__, __func__);
    // The empty parentheses matter: `services` has no initialiser in the struct, and
    // value-initialisation is what zeroes it.
    auto* engine = new (memory) irvos_engine_t();  // zero-filled
    // Must be set before the first possible engine_destroy, which logs and frees through this
    // pointer.
    engine->api = api;
    if (!create_locks(engine)) {
        engine_destroy(engine);
        return logged(api, ENGINE_ERROR_INTERNAL, __LINE__, __func__);
    }
    const services_error_t connected = services_init(api, &engine->services, "");
    // Recorded before the failure branch, so that engine_destroy does not terminate a connection
    // that never came up.
    engine->service_in_use = connected == SERVICES_ERROR_NO_ERROR;
    if (!engine->service_in_use) {
        engine_destroy(engine);
        return logged(api, from_init_error(connected), __LINE__, __func__);
    }
    *out = engine;
    return ENGINE_ERROR_NO_ERROR;
}

engine_error_t engine_destroy(irvos_engine_t* engine) {
    if (engine == nullptr) return ENGINE_ERROR_INVALID_PARAMETER;
    // The mutexes go before the context they were created in; a null entry is one that
    // create_locks never reached.
    for (sif_mutex* lock : {engine->api_lock, engine->buffer_lock, engine->delivery_lock}) {
        if (lock != nullptr) sif_mutex_destroy(lock);
    }
    if (engine->sif != nullptr) sif_context_destroy(engine->sif);
    engine_error_t result = ENGINE_ERROR_NO_ERROR;
    // A failed termination changes only the result. The handle is freed all the same, so the
    // caller must not use it or destroy it again.
    if (engine->service_in_use && services_term(&engine->services) != SERVICES_ERROR_NO_ERROR) {
        result = logged(engine->api, ENGINE_ERROR_INTERNAL, __LINE__, __func__);
    }
    // Copied out because the handle's members may not be read once its destructor has run.
    irvos_api_t* api = engine->api;
    std::destroy_at(engine);
    internal_api_free(api, engine);
    return result;
}

void receive_device_list_change_data(irvos_engine_t* engine, const engine_device_list_change_t* change) {
    SifLock lock(engine->buffer_lock);
    // With 5 slots the ring holds 4 changes, so a fifth push before a drain drops the first.
    engine->changes.push(*change);
}

void clear_callback_buffers(irvos_engine_t* engine) {
    SifLock lock(engine->buffer_lock);
    engine->changes.clear();
}

engine_error_t engine_process_callbacks(irvos_engine_t* engine) {
    if (engine == nullptr) return ENGINE_ERROR_INVALID_PARAMETER;
    SifLock api_lock(engine->api_lock);
    // Runs before the buffer lock is taken, since the lock order puts the client's transport lock
    // ahead of it.
    const engine_error_t read = from_process_error(services_process_subscriptions(&engine->services, nullptr, engine));
    // Returning here leaves changes that are already queued in the ring for a later call.
    if (read != ENGINE_ERROR_NO_ERROR) return logged(engine->api, read, __LINE__, __func__);

    CallbackInProgressScope in_callback(engine->api);
    SifLock delivery(engine->delivery_lock);
    SifLock buffer(engine->buffer_lock);
    // Read once, so one drain uses the same callback for all its changes.
    const auto callback = engine->device_list_change_callback;
    engine->changes.drain([&](int32_t, const engine_device_list_change_t& change) {
        if (callback == nullptr) return;
        // Values above the known range are capped: a 9 in both fields reaches the callback as
        // change 2 and readiness 7.
        callback(change.url, std::min<unsigned>(change.change, VYSP_LIST_CHANGE_CHANGED),
                 std::min<unsigned>(change.readiness, kLargestReadiness), change.timestamp_us,
                 engine->device_list_change_user_data);
    });
    return ENGINE_ERROR_NO_ERROR;
}

services_error_t notify_stream_started(irvos_engine_t* engine, vysp_stream_t stream) {
    // The one-entry list is the address of the parameter, so it is valid only until this function
    // returns.
    return services_notify_stream_status(&engine->services, &stream, 1, nullptr, 0);
}

services_error_t notify_stream_stopped(irvos_engine_t* engine, vysp_stream_t stream) {
    return services_notify_stream_status(&engine->services, nullptr, 0, &stream, 1);
}
