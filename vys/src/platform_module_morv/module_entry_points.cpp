// The module-level functions of the interface: version, creation, destruction and the firmware
// upload switch.
#include <memory>
#include <new>
#include <string>

#include "platform/paths/paths.h"
#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/kelpa.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

// Firmware packages, under the local application-support folder.
std::string firmware_folder() { return (paths::app_support_dir() / "Irvos" / "Firmwares").string(); }

// Stops and frees whatever of the module exists, in the order that keeps every thread away from
// what is freed: the update thread, the devices' connection attempts (waited for; they use the
// firmware handler), the firmware worker, then each device's threads and tracker.
void teardown(platmod_t* module) {
    module->exiting.store(true);
    if (module->exit_event != nullptr) sif_simp_event_signal(module->exit_event);
    if (module->update_thread != nullptr) sif_thread_join(module->update_thread);
    module->update_thread = nullptr;
    for (platmod_device_t* record = first_device(module); record != nullptr; record = next_device(record)) {
        abandon_attempt(record);
    }
    if (module->firmware != nullptr) fwupg_destroy(module->firmware);
    module->firmware = nullptr;
    platmod_device_t* record = nullptr;
    {
        scoped_lock_t lock(module->list_mutex);
        record = module->head;
        module->head = nullptr;
    }
    while (record != nullptr) {
        platmod_device_t* next = next_device(record);
        abandon_attempt(record);
        device_cleanup_connection(record);
        free_device_record(record);
        record = next;
    }
    if (module->list_mutex != nullptr) sif_mutex_destroy(module->list_mutex);
    module->wake.store(nullptr);  // every connector has been joined
    if (module->exit_event != nullptr) sif_event_destroy(module->exit_event);
    if (module->os_context != nullptr) sif_context_destroy(module->os_context);
    kelpa_terminate();
}

struct Teardown {
    void operator()(platmod_t* module) const {
        teardown(module);
        std::default_delete<platmod_t>()(module);
    }
};
using Module = std::unique_ptr<platmod_t, Teardown>;

platmod_error_t create_module(platmod_device_callback_t device_callback, void* device_callback_context,
                              uint32_t fw_upgrade_allowed, platmod_logging_t logging, platmod_clock_t clock,
                              platmod_t** out) {
    Module module(new (std::nothrow) platmod_t{});
    if (module == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create",
                       "[FATAL] Allocation failed on platmod! Size : %d", static_cast<int>(sizeof(platmod_t)));
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    module->logging = logging;
    module->clock = clock;
    module->device_callback = device_callback;
    module->device_callback_context = device_callback_context;

    module->os_context = sif_context_create(kModuleMutexes, kModuleEvents, kModuleThreads, nullptr, 0);
    if (module->os_context == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create",
                       "[FATAL] sif context could not created! max_mutexes = %d max_events = %d  max_threads = %d",
                       kModuleMutexes, kModuleEvents, kModuleThreads);
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    module->list_mutex = sif_mutex_create(module->os_context);
    if (module->list_mutex == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create", "[FATAL] mutex could not be created!");
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    // Without the face tracker every head-pose record is invalid; the module works on.
    if (kelpa_initialize({kelpa_log_func, module.get()}) != KELPA_ERROR_NO_ERROR) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create", "Kelpa could not be initialized!");
    }
    module->firmware =
        fwupg_create(firmware_folder().c_str(), fw_upgrade_allowed == 1, fwstate_callback, module.get(), logging);
    if (module->firmware == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create", "[FATAL] FW_Upgrade could not be created!");
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }

    // Trackers present now are taken up, and reported, before platmod_create returns; one that
    // does not answer promptly is reported by the update thread once its attempt ends.
    update_devices(module.get());
    finish_first_pass(module.get());

    module->exit_event = sif_event_create(module->os_context, 1);
    if (module->exit_event == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create", "[FATAL] exit event could not be created!");
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    module->wake.store(module->exit_event);
    module->update_thread = sif_thread_create(module->os_context, platmod_morv_update_thread_proc, nullptr,
                                              "platmod_morv update", module.get());
    if (module->update_thread == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "platmod_create", "[FATAL] morv thread could not be created!");
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    *out = module.release();
    return PLATMOD_ERROR_NO_ERROR;
}

}  // namespace
}  // namespace irvos::platmod

extern "C" uint32_t platmod_get_api_version(void) { return PLATMOD_API_VERSION; }

extern "C" platmod_error_t platmod_create(const char* /*library_path*/, platmod_device_callback_t device_callback,
                                          void* device_callback_context, uint32_t fw_upgrade_allowed,
                                          platmod_logging_t logging, platmod_clock_t clock, platmod_t** out) {
    if (out == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] platmod is null");
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    try {
        return irvos::platmod::create_module(device_callback, device_callback_context, fw_upgrade_allowed, logging,
                                             clock, out);
    } catch (...) {  // the folder's name could not be made
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Allocation failed on platmod! Size : %d",
                    static_cast<int>(sizeof(platmod_t)));
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
}

extern "C" platmod_error_t platmod_destroy(platmod_t* module) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    // It would wait for the very thread it runs on.
    if (irvos::platmod::refused_inside_callback(module, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    irvos::platmod::Teardown()(module);
    return PLATMOD_ERROR_NO_ERROR;
}

extern "C" platmod_error_t platmod_set_fw_upgrade_allowed(platmod_t* module, uint32_t value) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    if (irvos::platmod::refused_inside_log_callback(module, __func__)) return PLATMOD_ERROR_NOT_AVAILABLE;
    fwupg_set_fw_upgrade_allowed(module->firmware, value == 1);
    return PLATMOD_ERROR_NO_ERROR;
}
