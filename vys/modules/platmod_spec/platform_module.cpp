// Loading a platform module: interface version, entry points by name, creation with the engine's
// callbacks, and the bridge that gives each reported device handle its engine-side wrapper.
#include "vys/modules/platmod_spec/platform_module.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "platform/plugins/plugin_files.h"
#include "vys/modules/platmod_spec/loader_log.h"

namespace irvos::vys {
namespace {

// Turns an open library file into a working module record and relays the module's device reports
// to the engine. platmod_create fills the record, loads the library, checks its version, binds the
// other entry points and only then calls the module's own create, with
// platform_module_device_callback and the record as its context. That callback can run before
// platmod_create returns and on several threads, so it guards the record's device table with
// devices_lock. platmod_destroy goes the other way: module, library, record.
template <typename Function>
void bind(platmod_entry_points_t& entry, Function platmod_entry_points_t::*slot, void* address) {
    entry.*slot = reinterpret_cast<Function>(address);
}

// Looks up every entry point after platmod_get_api_version, in binding order; logs each missing
// one (in platmod_create's name), so that one load reports them all. True when all were found.
bool bind_entry_points(platform_module_t& record) {
    bool complete = true;
    // The slot's type is deduced from the member pointer, but nothing ties the name to the slot.
    // The unsubscribe functions share one type, so a swapped pair would still compile; keep name
    // and member matched by hand.
    const auto look_up = [&]<typename Function>(const char* name, Function platmod_entry_points_t::*slot) {
        void* address = record.library.symbol(name);
        if (address == nullptr) {
            // LOADER_LOG is not used because __func__ inside the lambda would not be
            // "platmod_create".
            loader_log(record.log, PLATMOD_LOG_LEVEL_ERROR, __FILE__, __LINE__, "platmod_create",
                       "[FATAL] %s function could not be found in library %s", name, record.library_path);
            complete = false;
            return;
        }
        bind(record.entry, slot, address);
    };
    look_up("platmod_create", &platmod_entry_points_t::create);
    look_up("platmod_destroy", &platmod_entry_points_t::destroy);
    look_up("platmod_set_fw_upgrade_allowed", &platmod_entry_points_t::set_fw_upgrade_allowed);
    look_up("platmod_get_display_area", &platmod_entry_points_t::get_display_area);
    look_up("platmod_set_display_area", &platmod_entry_points_t::set_display_area);
    look_up("platmod_calibration_retrieve", &platmod_entry_points_t::calibration_retrieve);
    look_up("platmod_calibration_apply", &platmod_entry_points_t::calibration_apply);
    look_up("platmod_gaze_point_subscribe", &platmod_entry_points_t::gaze_point_subscribe);
    look_up("platmod_gaze_point_unsubscribe", &platmod_entry_points_t::gaze_point_unsubscribe);
    look_up("platmod_user_presence_subscribe", &platmod_entry_points_t::user_presence_subscribe);
    look_up("platmod_user_presence_unsubscribe", &platmod_entry_points_t::user_presence_unsubscribe);
    look_up("platmod_head_pose_subscribe", &platmod_entry_points_t::head_pose_subscribe);
    look_up("platmod_head_pose_unsubscribe", &platmod_entry_points_t::head_pose_unsubscribe);
    look_up("platmod_head_pose2_subscribe", &platmod_entry_points_t::head_pose2_subscribe);
    look_up("platmod_head_pose2_unsubscribe", &platmod_entry_points_t::head_pose2_unsubscribe);
    look_up("platmod_wearable_subscribe", &platmod_entry_points_t::wearable_subscribe);
    look_up("platmod_wearable_unsubscribe", &platmod_entry_points_t::wearable_unsubscribe);
    return complete;
}

// The module's device callback: finds or makes the wrapper of the reported handle, then hands
// the change on outside the table's lock.
void platform_module_device_callback(platmod_t* /*module*/, platmod_device_t* device,
                                     const platmod_device_change_t* change, void* context) {
    // The context is used rather than the module argument, since a report made during creation
    // arrives before the record's module pointer is set.
    auto* record = static_cast<platform_module_t*>(context);
    if (record == nullptr || change == nullptr) return;
    platform_module_device_t* wrapper = nullptr;
    {
        // Search and append share one lock, so two threads reporting the same new handle cannot
        // make two wrappers for it.
        std::lock_guard<std::mutex> lock(record->devices_lock);
        for (const auto& known : record->devices) {
            if (known->device == device) {
                wrapper = known.get();
                break;
            }
        }
        if (wrapper == nullptr) {
            try {
                // Growing the vector moves only the owning pointers. The wrappers stay where they
                // are, so handles given out earlier remain valid when the 17th device raises the
                // capacity from 16 to 32.
                if (record->devices.size() == record->devices.capacity()) {
                    record->devices.reserve(record->devices.capacity() * 2);
                }
                record->devices.push_back(std::make_unique<platform_module_device_t>(record, device));
                wrapper = record->devices.back().get();
            } catch (const std::bad_alloc&) {
                // The change is dropped here and the handle stays unknown; its next report tries
                // again.
                LOADER_LOG(record->log, PLATMOD_LOG_LEVEL_ERROR,
                           "Allocation failed on platform_module_device_t! Device count : %zu", record->devices.size());
                return;
            }
        }
    }
    // With the lock released, the engine's callback may cause another report for this record
    // without deadlocking on the table. The change is passed on uncopied and is valid only during
    // the call.
    if (record->device_callback != nullptr) {
        record->device_callback(record, wrapper, change, record->device_callback_context);
    }
}

}  // namespace

platmod_error_t platmod_create(const char* library_path, int library_fd, platform_module_device_callback_t device_callback,
                               void* device_callback_context, uint32_t fw_upgrade_allowed, platmod_logging_t logging,
                               platmod_clock_t clock, platform_module_t** out) {
    if (library_path == nullptr || out == nullptr) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Invalid parameter : library_path = %p platmod = %p",
                   static_cast<const void*>(library_path), static_cast<void*>(out));
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    std::unique_ptr<platform_module_t> record;
    try {
        // make_unique value-initialises the record, so the module pointer and every entry point
        // start as null. The table's first places are reserved here because the device callback
        // grows it by doubling.
        record = std::make_unique<platform_module_t>();
        record->devices.reserve(kInitialDeviceCapacity);
    } catch (const std::bad_alloc&) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Allocation failed on platform_module_t! Size : %zu",
                   sizeof(platform_module_t));
        return PLATMOD_ERROR_ALLOCATION_FAILED;
    }
    record->log = logging;
    record->device_callback = device_callback;
    record->device_callback_context = device_callback_context;

    std::string reason;
    // errno is cleared so that an older failure's number is not logged. A negative descriptor
    // skips the load and ends in the same error return.
    errno = 0;
    // Modules export the same function names, so local symbols keep one module's exports from
    // resolving references in another loaded later.
    if (library_fd >= 0) record->library = plugins::load_library(library_fd, RTLD_LAZY | RTLD_LOCAL, &reason);
    if (!record->library) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] library %s could not be loaded : %ul", library_path,
                   static_cast<unsigned>(errno));
        return PLATMOD_ERROR_NOT_AVAILABLE;
    }
    // From here on every early return closes the library with the record.
    std::snprintf(record->library_path, sizeof record->library_path, "%s", library_path);

    void* get_api_version = record->library.symbol("platmod_get_api_version");
    if (get_api_version == nullptr) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_ERROR,
                   "[FATAL] platmod_get_api_version function could not be found in library %s", record->library_path);
        return PLATMOD_ERROR_NOT_AVAILABLE;
    }
    // The version function is bound and called alone first, so a library of another version is
    // reported as such and not as a list of missing functions.
    bind(record->entry, &platmod_entry_points_t::get_api_version, get_api_version);
    const uint32_t version = record->entry.get_api_version();
    if (version != PLATMOD_API_VERSION) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "library %s unsupported api version %u", record->library_path,
                   version);
        return PLATMOD_ERROR_VERSION_MISMATCH;
    }
    if (!bind_entry_points(*record)) return PLATMOD_ERROR_VERSION_MISMATCH;

    // The log, device callback, its context and the device table must be ready by now, because the
    // module may report devices inside this call. If it fails, the module's destroy is not called,
    // and the record is freed together with any wrappers already handed to the device callback.
    const platmod_error_t created =
        record->entry.create(record->library_path, platform_module_device_callback, record.get(), fw_upgrade_allowed,
                             logging, clock, &record->module);
    if (created != PLATMOD_ERROR_NO_ERROR) {
        LOADER_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] platmod could not be created in library %s : %s",
                   record->library_path, string_from_platmod_error(created));
        return created;
    }
    *out = record.release();
    return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_destroy(platform_module_t* module) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::unique_ptr<platform_module_t> record(module);
    // The module's code must finish before the library is closed, and the record must outlive
    // both, since the module may still report changes to it while stopping. The record and its
    // device handles are freed whatever the result, so no caller may use them afterwards.
    const platmod_error_t result = record->entry.destroy(record->module);
    record->library.close();
    return result;
}

// The value goes to the module unchanged; by the interface 1 allows uploads and any other value
// blocks them.
platmod_error_t platmod_set_fw_upgrade_allowed(platform_module_t* module, uint32_t value) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    return module->entry.set_fw_upgrade_allowed(module->module, value);
}

}  // namespace irvos::vys
