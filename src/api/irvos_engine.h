/* The engine family of the client function interface: the engine handle, a connection to the
 * engine service that belongs to no device, and the records the engine service answers with.
 * In this build no entry point opens that connection: each answers a fixed error (see below),
 * and devices never open one either. The research build has the records only: no engine handle
 * functions (its devices open their own engine-service link). */
#ifndef IRVOS_SRC_API_IRVOS_ENGINE_H
#define IRVOS_SRC_API_IRVOS_ENGINE_H

#include <stdint.h>

#include "src/api/irvos_api.h"
#include "src/api/irvos_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The display a tracker is mounted on, as the engine service describes it. */
typedef struct irvos_display_info_t {
    char display_id[64];
    uint32_t physical_size_mm_x;
    uint32_t physical_size_mm_y;
} irvos_display_info_t;

/* One tracker of the engine service's device list; lent to the receiver for the call. */
typedef struct irvos_enumerated_device_t {
    char url[256];
    char serial_number[128];
    char model[64];
    char generation[64];
    char firmware_version[128];
    char extra_info[120];
    uint32_t readiness; /* 0 to 7 */
} irvos_enumerated_device_t;

#if !defined(IRVOS_RESEARCH_BUILD)
/* Null context: IRVOS_ERROR_INVALID_PARAMETER without a log line; null out: the same, logged;
 * otherwise IRVOS_ERROR_NOT_AVAILABLE, logged. *engine is never written. */
irvos_error_t irvos_engine_create(irvos_api_t* api, irvos_engine_t** engine);

/* Each: null engine IRVOS_ERROR_INVALID_PARAMETER without a log line; otherwise
 * IRVOS_ERROR_CONNECTION_FAILED, logged through the engine's API context. */
irvos_error_t irvos_engine_destroy(irvos_engine_t* engine);
irvos_error_t irvos_engine_reconnect(irvos_engine_t* engine);
irvos_error_t irvos_engine_process_callbacks(irvos_engine_t* engine);
irvos_error_t irvos_engine_clear_callback_buffers(irvos_engine_t* engine);
irvos_error_t irvos_enumerate_devices(irvos_engine_t* engine);
irvos_error_t irvos_device_list_change_subscribe(irvos_engine_t* engine);
irvos_error_t irvos_device_list_change_unsubscribe(irvos_engine_t* engine);
#endif

#ifdef __cplusplus
}
#endif

#endif
