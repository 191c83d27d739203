// The list-devices request: at most 20 connected devices, newest first as the device manager
// enumerates them, each with its information and, when the embedding program has the handler,
// its display information.
#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {
namespace {

// Answers a client's request for devices in two passes. The device manager first calls
// receive_device to fill a DeviceList on the stack; handle_list_devices then walks that list,
// looks up each device's information and passes the entry through add_display_info. The two passes
// share only the list, whose count bounds both the walk and the response.
constexpr int32_t kMaxDevices = 20;
constexpr uint32_t kMaxReadiness = 7;

// Starts zeroed, so a field that no later step fills goes out as zero or empty text.
struct DeviceList {
    vysp_device_info_t devices[kMaxDevices]{};
    int32_t count = 0;
};

// The callback returns nothing that could stop the enumeration, so further devices are dropped
// here: with count at 20 it returns before devices[20] could be written.
void receive_device(const char* url, int64_t, uint32_t, uint32_t readiness, void* context, uint64_t) {
    auto* list = static_cast<DeviceList*>(context);
    if (list->count >= kMaxDevices) return;
    vysp_device_info_t& device = list->devices[list->count++];
    copy_text(device.url, url);
    // A readiness of 9 is stored as 7, one of 5 as it is.
    device.readiness = readiness > kMaxReadiness ? kMaxReadiness : readiness;
}

// Runs after the serial number was copied into the device, because the handler is given it
// together with the URL.
void add_display_info(const vys_feature_handler_get_display_info2_t& handler, vysp_device_info_t& device) {
    if (handler.get_display_info_func == nullptr) {
        device.display_info_state = VYSP_DISPLAY_INFO_STATE_UNAVAILABLE;
        return;
    }
    vys_display_info_t info{};
    if (!handler.get_display_info_func(device.url, device.serial_number, &info, handler.user_data)) {
        device.display_info_state = VYSP_DISPLAY_INFO_STATE_LOOKUP_FAILED;
        return;
    }
    // The handler may have filled the whole buffer, so the last byte is forced to end the text
    // before it is copied.
    info.display_id[sizeof info.display_id - 1] = '\0';
    copy_text(device.display_info.display_id, info.display_id);
    device.display_info.physical_size_mm_x = info.physical_size_mm_xy[0];
    device.display_info.physical_size_mm_y = info.physical_size_mm_xy[1];
    // The display id and physical size are already stored and stay in the answer; only the bounds
    // remain zero.
    if (info.virtual_bounds_validity != VYS_VALIDITY_VALID) {
        device.display_info_state = VYSP_DISPLAY_INFO_STATE_NO_VIRTUAL_BOUNDS;
        return;
    }
    device.display_info_state = VYSP_DISPLAY_INFO_STATE_WITH_VIRTUAL_BOUNDS;
    device.display_info.virtual_bounds_validity = VYS_VALIDITY_VALID;
    device.display_info.virtual_bounds_px = {info.virtual_bounds_px.left, info.virtual_bounds_px.top,
                                             info.virtual_bounds_px.width, info.virtual_bounds_px.height};
}

}  // namespace

void handle_list_devices(request_context_t& request, const vysp_message_t& message) {
    vys_context_t* core = request.core;
    DeviceList list;
    devmgr_enumerate_devices(core->devmgr, receive_device, &list, kNoHandle);
    for (int32_t i = 0; i < list.count; ++i) {
        vysp_device_info_t& device = list.devices[i];
        platmod_device_info_t info{};
        if (!devmgr_get_device_info(core->devmgr, device.url, &info)) {
            REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Device info could not get for device %s!", device.url);
            // The entry stays in the list, so the client still sees this device's URL and
            // readiness, without names, versions or display information.
            continue;
        }
        copy_text(device.serial_number, info.serial_number);
        copy_text(device.model, info.model);
        copy_text(device.generation, info.generation);
        copy_text(device.firmware_version, info.firmware_version);
        copy_text(device.extra_info, info.extra_info);
        add_display_info(core->feature_handlers.get_display_info2, device);
    }
    // The operation result is success even if look-ups failed or the list is empty; an empty one
    // is sent with count 0.
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request list devices %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_list_devices(vysp, id, VYSP_OP_ERROR_NO_ERROR, list.devices, list.count,
                                                  forward_vysp_data_to_send_func, forwarding);
            });
}

}  // namespace irvos::vys
