// The engine's side of the platform-module interface: the record of one loaded module with its
// eighteen bound entry points, the engine's handle for each device the module reports, the load
// and destroy operations and one proxy per entry point that checks its parameters before it
// calls into the module.
//
// These functions carry the interface's names inside irvos::vys; they take the engine's records
// where the module's functions take the module's handles.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/plugins/plugin_files.h"
#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::vys {

struct platform_module_t;

// The engine's handle for one device of one module; made at the module's first report of the
// device handle and kept, also across removal, until the module record is destroyed.
struct platform_module_device_t {
    platform_module_t* module;
    platmod_device_t* device;
};

// Where a module's device changes go: (module record, device handle, the module's change record,
// lent for the call, context).
using platform_module_device_callback_t = void (*)(platform_module_t* module, platform_module_device_t* device,
                                                   const platmod_device_change_t* change, void* context);

// The entry points, in the order they are bound.
struct platmod_entry_points_t {
    decltype(&::platmod_get_api_version) get_api_version;
    decltype(&::platmod_create) create;
    decltype(&::platmod_destroy) destroy;
    decltype(&::platmod_set_fw_upgrade_allowed) set_fw_upgrade_allowed;
    decltype(&::platmod_get_display_area) get_display_area;
    decltype(&::platmod_set_display_area) set_display_area;
    decltype(&::platmod_calibration_retrieve) calibration_retrieve;
    decltype(&::platmod_calibration_apply) calibration_apply;
    decltype(&::platmod_gaze_point_subscribe) gaze_point_subscribe;
    decltype(&::platmod_gaze_point_unsubscribe) gaze_point_unsubscribe;
    decltype(&::platmod_user_presence_subscribe) user_presence_subscribe;
    decltype(&::platmod_user_presence_unsubscribe) user_presence_unsubscribe;
    decltype(&::platmod_head_pose_subscribe) head_pose_subscribe;
    decltype(&::platmod_head_pose_unsubscribe) head_pose_unsubscribe;
    decltype(&::platmod_head_pose2_subscribe) head_pose2_subscribe;
    decltype(&::platmod_head_pose2_unsubscribe) head_pose2_unsubscribe;
    decltype(&::platmod_wearable_subscribe) wearable_subscribe;
    decltype(&::platmod_wearable_unsubscribe) wearable_unsubscribe;
};

inline constexpr size_t kLibraryPathSize = 260;
inline constexpr size_t kInitialDeviceCapacity = 16;

// One loaded module; made by platmod_create, freed by platmod_destroy.
struct platform_module_t {
    char library_path[kLibraryPathSize];  // the path it was loaded from, cut to 259 characters
    platmod_logging_t log;                // the loader's lines and the module's own
    platform_module_device_callback_t device_callback;
    void* device_callback_context;
    plugins::Library library;  // keeps the descriptor it was loaded through while it is mapped
    platmod_t* module;
    platmod_entry_points_t entry;
    // The device table: a module may report changes from several threads at once (its own
    // threads and the engine's calling thread), so look-up and append are locked.
    std::mutex devices_lock;
    std::vector<std::unique_ptr<platform_module_device_t>> devices;  // in order of first report
};

// "PLATMOD_ERROR_NO_ERROR" ... "PLATMOD_ERROR_CONNECTION_FAILED"; any other code is printed as
// "Undefined platmod error (0x%x)." into one buffer shared by all callers.
const char* string_from_platmod_error(platmod_error_t code);

// Loads the module open at `library_fd` (checked and verified by the caller; loaded through the
// descriptor, lazily and with local symbols), requires interface version 1, binds every entry
// point and creates the module with the engine's callbacks. `library_path` names the module in
// the record and the lines. 2 missing arguments, 6 not loadable or without
// platmod_get_api_version, 3 another version or a missing entry point, the module's own code
// when its platmod_create fails, 0 with the record in *out.
platmod_error_t platmod_create(const char* library_path, int library_fd, platform_module_device_callback_t device_callback,
                               void* device_callback_context, uint32_t fw_upgrade_allowed, platmod_logging_t logging,
                               platmod_clock_t clock, platform_module_t** out);
// Destroys the module, closes the library and frees the record: the module's result, 2 for null.
platmod_error_t platmod_destroy(platform_module_t* module);
platmod_error_t platmod_set_fw_upgrade_allowed(platform_module_t* module, uint32_t value);

// Device proxies: 2 (without a line) for a missing device handle, 2 with an error line for a
// missing required argument, otherwise the module's result.
platmod_error_t platmod_get_display_area(platform_module_device_t* device, platmod_display_area_t* display_area);
platmod_error_t platmod_set_display_area(platform_module_device_t* device, const platmod_display_area_t* display_area);
platmod_error_t platmod_calibration_retrieve(platform_module_device_t* device, platmod_calibration_receiver_t receiver,
                                             void* user_data);
platmod_error_t platmod_calibration_apply(platform_module_device_t* device, const void* data, size_t size);
platmod_error_t platmod_gaze_point_subscribe(platform_module_device_t* device, platmod_gaze_point_callback_t callback,
                                             void* context);
platmod_error_t platmod_gaze_point_unsubscribe(platform_module_device_t* device);
platmod_error_t platmod_user_presence_subscribe(platform_module_device_t* device,
                                                platmod_user_presence_callback_t callback, void* context);
platmod_error_t platmod_user_presence_unsubscribe(platform_module_device_t* device);
platmod_error_t platmod_head_pose_subscribe(platform_module_device_t* device, platmod_head_pose_callback_t callback,
                                            void* context);
platmod_error_t platmod_head_pose_unsubscribe(platform_module_device_t* device);
platmod_error_t platmod_head_pose2_subscribe(platform_module_device_t* device, platmod_head_pose2_callback_t callback,
                                             void* context);
platmod_error_t platmod_head_pose2_unsubscribe(platform_module_device_t* device);
platmod_error_t platmod_wearable_subscribe(platform_module_device_t* device, platmod_wearable_callback_t callback,
                                           void* context);
platmod_error_t platmod_wearable_unsubscribe(platform_module_device_t* device);

}  // namespace irvos::vys
