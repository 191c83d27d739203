// The engine handle: an engine-service connection that belongs to no device. It queues the
// changes of the engine's device list in a small ring and hands them to a callback on the
// caller's thread. Nothing in this build creates one (the public engine entry points answer
// fixed errors); the research SDK's build of the runtime does. Failures are logged at the debug
// level under the source name "engine".
//
// Lock order: API lock -> (the client's subscription-transport lock) -> buffer lock;
// delivery lock -> buffer lock.
#pragma once

#include <cstdint>

#include "modules/sif/sif.h"
#include "src/api/irvos_device.h"
#include "src/core/ring.h"
#include "src/core/services.h"

enum engine_error_t : int32_t {
    ENGINE_ERROR_NO_ERROR = 0,
    ENGINE_ERROR_INTERNAL = 1,
    ENGINE_ERROR_NOT_AVAILABLE = 3,
    ENGINE_ERROR_CONNECTION_FAILED = 4,
    ENGINE_ERROR_ALLOCATION_FAILED = 5,
    ENGINE_ERROR_INVALID_PARAMETER = 6,
};

// One change of the engine's device list.
struct engine_device_list_change_t {
    int64_t timestamp_us;
    char url[256];
    vysp_list_change_t change;            // 0 added, 1 removed, 2 changed
    vysp_device_readiness_t readiness;    // 0 to 7
};

// (url, change, readiness, time stamp, user data); the URL is lent for the call.
using engine_device_list_change_callback_t = void (*)(const char* url, unsigned change, unsigned readiness,
                                                      int64_t timestamp_us, void* user_data);

// The ring holds one change less than its slots: the oldest is dropped.
inline constexpr int32_t kEngineListChangeSlots = 5;

struct irvos_engine_t {
    irvos_api_t* api = nullptr;
    bool service_in_use = false;  // services_init succeeded
    services_context_t services;

    alignas(16) unsigned char sif_region[SIF_CONTEXT_REGION_MEDIUM] = {};  // three mutexes
    sif_context* sif = nullptr;
    sif_mutex* api_lock = nullptr;       // serialises engine_process_callbacks
    sif_mutex* buffer_lock = nullptr;    // the change ring
    sif_mutex* delivery_lock = nullptr;  // one delivery at a time

    irvos::core::Ring<engine_device_list_change_t, kEngineListChangeSlots> changes;  // buffer lock

    // Set by no operation of this build.
    engine_device_list_change_callback_t device_list_change_callback = nullptr;
    void* device_list_change_user_data = nullptr;
};

const char* string_from_engine_error(engine_error_t error);

// Connects an engine handle to the engine service (no device URL). On failure *engine is null.
engine_error_t engine_create(irvos_api_t* api, irvos_engine_t** engine);
engine_error_t engine_destroy(irvos_engine_t* engine);
// Reads the subscription connection and hands every queued change to the callback, with the
// API context's callback-in-progress flag set.
engine_error_t engine_process_callbacks(irvos_engine_t* engine);
// Forgets every queued change.
void clear_callback_buffers(irvos_engine_t* engine);
// Queues one change under the buffer lock.
void receive_device_list_change_data(irvos_engine_t* engine, const engine_device_list_change_t* change);
// Stream reports of an engine handle, as one-entry lists.
services_error_t notify_stream_started(irvos_engine_t* engine, vysp_stream_t stream);
services_error_t notify_stream_stopped(irvos_engine_t* engine, vysp_stream_t stream);
