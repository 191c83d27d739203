// The API context record and the helpers that create, destroy and use it. The record is
// read-only after creation, so any thread may allocate, log and read the clock through it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"
#include "src/api/irvos_api.h"

struct irvos_api_t {
    void* alloc_user_data;
    void* (*alloc_func)(void* user_data, size_t size);
    void (*free_func)(void* user_data, void* pointer);
    void* log_context;
    void (*log_func)(void* log_context, irvos_log_level_t level, const char* text);
    unsigned char sif_region[SIF_CONTEXT_REGION_EMPTY];  // the OS context, used only as the clock
    sif_context* sif;
    pthread_key_t callback_in_progress;  // this thread's flag for this context
};

// 0, IRVOS_ERROR_ALLOCATION_FAILED or IRVOS_ERROR_INTERNAL; *api is null unless 0. Logs nothing:
// there is no sink yet.
irvos_error_t internal_api_context_create(irvos_api_t** api, const irvos_custom_alloc_t* custom_alloc,
                                          const irvos_custom_log_t* custom_log);
// 0, or IRVOS_ERROR_INVALID_PARAMETER for null.
irvos_error_t internal_api_context_destroy(irvos_api_t* api);

void* internal_api_alloc(const irvos_api_t* api, size_t size);
void internal_api_free(const irvos_api_t* api, void* pointer);

void internal_system_clock(const irvos_api_t* api, int64_t* time_stamp_us);
