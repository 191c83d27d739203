// The api family's entry points: context, version, clock and result sentences.
#include "src/api/internal/source.h"
#include "src/api/irvos_api.h"
#include "src/core/api_context.h"
#include "src/core/callback_flag.h"
#include "src/core/error_text.h"
#include "src/core/logging.h"

namespace {

#if defined(IRVOS_RESEARCH_BUILD)
// Checks the arguments of the context, version and clock calls and hands the work to the core
// functions. The version is fixed at build time: 2.2.0.2842 with IRVOS_RESEARCH_BUILD defined,
// 2.1.0.2539 without. Refusals are logged where a context exists to log through; a null context is
// answered with the error code alone.
constexpr irvos_version_t kApiVersion{2, 2, 0, 2842};
#else
constexpr irvos_version_t kApiVersion{2, 1, 0, 2539};
#endif

}  // namespace

extern "C" const char* irvos_error_message(irvos_error_t code) { return irvos_error_sentence(code); }

extern "C" irvos_error_t irvos_get_api_version(irvos_version_t* version) {
    if (version == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    *version = kApiVersion;
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_api_create(irvos_api_t** api, const irvos_custom_alloc_t* custom_alloc,
                                          const irvos_custom_log_t* custom_log) {
    if (api == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    // A custom allocator is optional but must come complete: an allocation function without its
    // matching free function is refused before the context is created.
    if (custom_alloc != nullptr && (custom_alloc->alloc_func == nullptr || custom_alloc->free_func == nullptr)) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    if (custom_log != nullptr && custom_log->log_func == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    return internal_api_context_create(api, custom_alloc, custom_log);
}

extern "C" irvos_error_t irvos_api_destroy(irvos_api_t* api) {
    // Unlike free(), destroying null is an error, not a silent no-op.
    if (api == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    // A callback runs inside a call that still uses the context after the callback returns, so
    // destroying it there is refused and the context stays usable.
    if (is_callback_in_progress(api)) {
        IRVOS_LOG_ERROR(api, irvos::api::kSource, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
        return IRVOS_ERROR_CALLBACK_IN_PROGRESS;
    }
    internal_api_context_destroy(api);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_system_clock(irvos_api_t* api, int64_t* time_stamp_us) {
    if (api == nullptr) {
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    if (time_stamp_us == nullptr) {
        IRVOS_LOG_ERROR(api, irvos::api::kSource, IRVOS_ERROR_INVALID_PARAMETER);
        return IRVOS_ERROR_INVALID_PARAMETER;
    }
    internal_system_clock(api, time_stamp_us);
    return IRVOS_ERROR_NO_ERROR;
}
