// The device proxies: each checks the engine's handle and its one required argument before it
// calls the module with the module's own device handle.
#include "vys/modules/platmod_spec/loader_log.h"
#include "vys/modules/platmod_spec/platform_module.h"

namespace irvos::vys {
namespace {

// False (after an error line in the proxy's name) when `argument` is missing.
bool present(const platform_module_device_t* device, const void* argument, const char* name, const char* function) {
    // The proxies test the device for null before they call this, because the failure path reads
    // the log through device->module.
    if (argument != nullptr) return true;
    // The function name is the proxy's own __func__, passed in as an argument; __FILE__ and
    // __LINE__ are expanded here, so the line number is the same for every proxy and the name
    // tells them apart.
    loader_log(device->module->log, PLATMOD_LOG_LEVEL_ERROR, __FILE__, __LINE__, function, "Parameter '%s' was NULL.",
               name);
    return false;
}

// Turns a callback's function pointer into an object pointer, so that present() can test callbacks
// and data pointers alike. The result is only compared with null, never called or read through.
// C++ leaves this conversion to the implementation, and POSIX platforms rely on it for dlsym.
template <typename Function>
const void* address_of(Function function) {
    return reinterpret_cast<const void*>(function);
}

}  // namespace

platmod_error_t platmod_get_display_area(platform_module_device_t* device, platmod_display_area_t* display_area) {
    // The order of the two tests matters: || stops at a null device, so present() never sees one.
    // A null device is refused without a log line, since the log is reached through the device.
    if (device == nullptr || !present(device, display_area, "display_area", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    // The module's result goes back unchanged, so an invalid parameter error can come from the
    // proxy or from the module.
    return device->module->entry.get_display_area(device->device, display_area);
}

platmod_error_t platmod_set_display_area(platform_module_device_t* device, const platmod_display_area_t* display_area) {
    // Only the pointer is tested; whether the values in the area make sense is left to the module.
    if (device == nullptr || !present(device, display_area, "display_area", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.set_display_area(device->device, display_area);
}

platmod_error_t platmod_calibration_retrieve(platform_module_device_t* device, platmod_calibration_receiver_t receiver,
                                             void* user_data) {
    // user_data may be null: it is handed on untested, and only the receiver is required.
    if (device == nullptr || !present(device, address_of(receiver), "receiver", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.calibration_retrieve(device->device, receiver, user_data);
}

platmod_error_t platmod_calibration_apply(platform_module_device_t* device, const void* data, size_t size) {
    if (device == nullptr || !present(device, data, "data", __func__)) return PLATMOD_ERROR_INVALID_PARAMETER;
    // Comes after the test of data, so a call with null data and size 0 logs the line about 'data'
    // alone. With a valid pointer and size 0 the module is not called either.
    if (size == 0) {
        LOADER_LOG(device->module->log, PLATMOD_LOG_LEVEL_ERROR, "Parameter 'size' was 0.");
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.calibration_apply(device->device, data, size);
}

// No record of subscriptions is kept on this side: a second subscribe goes to the module like the
// first, and the module's result decides what the caller sees. The context is optional and passed
// on as it is.
platmod_error_t platmod_gaze_point_subscribe(platform_module_device_t* device, platmod_gaze_point_callback_t callback,
                                             void* context) {
    if (device == nullptr || !present(device, address_of(callback), "callback", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.gaze_point_subscribe(device->device, callback, context);
}

platmod_error_t platmod_gaze_point_unsubscribe(platform_module_device_t* device) {
    // There is no argument besides the device, so present() is not needed and a refusal leaves no
    // log line.
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    // No callback is named, so the module has only its device handle to find the subscription by.
    // A call without an earlier subscribe is forwarded as well.
    return device->module->entry.gaze_point_unsubscribe(device->device);
}

platmod_error_t platmod_user_presence_subscribe(platform_module_device_t* device,
                                                platmod_user_presence_callback_t callback, void* context) {
    if (device == nullptr || !present(device, address_of(callback), "callback", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.user_presence_subscribe(device->device, callback, context);
}

platmod_error_t platmod_user_presence_unsubscribe(platform_module_device_t* device) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    return device->module->entry.user_presence_unsubscribe(device->device);
}

platmod_error_t platmod_head_pose_subscribe(platform_module_device_t* device, platmod_head_pose_callback_t callback,
                                            void* context) {
    if (device == nullptr || !present(device, address_of(callback), "callback", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.head_pose_subscribe(device->device, callback, context);
}

platmod_error_t platmod_head_pose_unsubscribe(platform_module_device_t* device) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    return device->module->entry.head_pose_unsubscribe(device->device);
}

// Has its own callback type and its own module entries, apart from those of
// platmod_head_pose_subscribe. Each of the two streams is therefore ended through its own
// unsubscribe proxy.
platmod_error_t platmod_head_pose2_subscribe(platform_module_device_t* device, platmod_head_pose2_callback_t callback,
                                             void* context) {
    if (device == nullptr || !present(device, address_of(callback), "callback", __func__)) {
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.head_pose2_subscribe(device->device, callback, context);
}

platmod_error_t platmod_head_pose2_unsubscribe(platform_module_device_t* device) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    return device->module->entry.head_pose2_unsubscribe(device->device);
}

platmod_error_t platmod_wearable_subscribe(platform_module_device_t* device, platmod_wearable_callback_t callback,
                                           void* context) {
    if (device == nullptr || !present(device, address_of(callback), "callback", __func__)) {
        // On this path the module has not been called, so a refused subscribe changes nothing
        // there.
        return PLATMOD_ERROR_INVALID_PARAMETER;
    }
    return device->module->entry.wearable_subscribe(device->device, callback, context);
}

platmod_error_t platmod_wearable_unsubscribe(platform_module_device_t* device) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    return device->module->entry.wearable_unsubscribe(device->device);
}

}  // namespace irvos::vys
