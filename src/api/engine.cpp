// The engine family's entry points. This build never connects an engine handle, so they answer
// fixed errors; the engine-service client behind them (src/core/services.h) is complete. The
// research build has none of them.
#include "src/api/irvos_engine.h"

#if !defined(IRVOS_RESEARCH_BUILD)

#include "src/api/internal/entry_checks.h"
#include "src/core/engine.h"

namespace {

constexpr const char kSource[] = "irvos_engine";

// The answer of every entry point that takes an engine handle.
irvos_error_t not_connected(irvos_engine_t* engine, const char* function, int line) {
    if (engine == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    internal_log_failure(engine->api, kSource, line, string_from_irvos_error(IRVOS_ERROR_CONNECTION_FAILED),
                         IRVOS_ERROR_CONNECTION_FAILED, function);
    return IRVOS_ERROR_CONNECTION_FAILED;
}

}  // namespace

extern "C" irvos_error_t irvos_engine_create(irvos_api_t* api, irvos_engine_t** engine) {
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (engine == nullptr) IRVOS_RETURN_LOGGED(api, kSource, IRVOS_ERROR_INVALID_PARAMETER);
    IRVOS_RETURN_LOGGED(api, kSource, IRVOS_ERROR_NOT_AVAILABLE);
}

extern "C" irvos_error_t irvos_engine_destroy(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_engine_reconnect(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_engine_process_callbacks(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_engine_clear_callback_buffers(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_enumerate_devices(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_device_list_change_subscribe(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

extern "C" irvos_error_t irvos_device_list_change_unsubscribe(irvos_engine_t* engine) {
    return not_connected(engine, __func__, __LINE__);
}

#endif
