// Creation and destruction of the API context with the caller's allocator and log sink.
#include "src/core/api_context.h"

#include <cstdlib>
#include <new>

#include "src/core/callback_flag.h"

namespace {

// Builds the API context in memory from the caller's allocator, or from malloc and free when none
// is given, and takes it down again. Creation stores the allocator and log functions in the
// record, then acquires the clock context and the thread-specific key, undoing earlier steps if
// one fails. The allocation, free and clock helpers work purely from what the record holds.
void* default_malloc(void* /*user_data*/, size_t size) { return std::malloc(size); }
void default_free(void* /*user_data*/, void* pointer) { std::free(pointer); }
void default_log(void* /*log_context*/, irvos_log_level_t /*level*/, const char* /*text*/) {}

}  // namespace

irvos_error_t internal_api_context_create(irvos_api_t** api, const irvos_custom_alloc_t* custom_alloc,
                                          const irvos_custom_log_t* custom_log) {
    *api = nullptr;
    // Copied by value, so the caller's structure is not needed after creation; its functions and
    // user data are.
    const irvos_custom_alloc_t allocator =
        custom_alloc != nullptr ? *custom_alloc : irvos_custom_alloc_t{nullptr, default_malloc, default_free};
    void* memory = allocator.alloc_func(allocator.user_data, sizeof(irvos_api_t));
    if (memory == nullptr) {
        return IRVOS_ERROR_ALLOCATION_FAILED;
    }
    auto* context = new (memory) irvos_api_t{};
    context->alloc_user_data = allocator.user_data;
    context->alloc_func = allocator.alloc_func;
    context->free_func = allocator.free_func;
    if (custom_log != nullptr) {
        context->log_context = custom_log->log_context;
        context->log_func = custom_log->log_func;
    } else {
        context->log_context = nullptr;
        // A function that does nothing, so code that logs need not ask whether a sink was given.
        context->log_func = default_log;
    }

    // The clock context is placed in a region inside the record itself, so it has to be destroyed
    // before the record is freed.
    context->sif = sif_context_create(0, 0, 0, context->sif_region, sizeof(context->sif_region));
    // The key is created only if the clock context exists. On failure there is thus never a key to
    // delete, only possibly a clock context to destroy.
    if (context->sif == nullptr || !create_tls_callback_in_progress(&context->callback_in_progress)) {
        if (context->sif != nullptr) {
            sif_context_destroy(context->sif);
        }
        allocator.free_func(allocator.user_data, memory);
        return IRVOS_ERROR_INTERNAL;
    }
    *api = context;
    return IRVOS_ERROR_NO_ERROR;
}

irvos_error_t internal_api_context_destroy(irvos_api_t* api) {
    if (api == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    sif_context_destroy(api->sif);
    destroy_tls_callback_in_progress(&api->callback_in_progress);
    // Both are read out first, because the record that stores them is the very memory being
    // released.
    const auto free_func = api->free_func;
    void* const user_data = api->alloc_user_data;
    free_func(user_data, api);
    return IRVOS_ERROR_NO_ERROR;
}

void* internal_api_alloc(const irvos_api_t* api, size_t size) { return api->alloc_func(api->alloc_user_data, size); }

void internal_api_free(const irvos_api_t* api, void* pointer) { api->free_func(api->alloc_user_data, pointer); }

void internal_system_clock(const irvos_api_t* api, int64_t* time_stamp_us) {
    *time_stamp_us = sif_get_timestamp_us(api->sif);
}
