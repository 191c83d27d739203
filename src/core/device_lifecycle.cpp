// Creating and destroying the device block: its locks, the tracker (which connects and runs
// the restart before it is handed back) and the properties read once.
#include <cfloat>
#include <cstring>
#include <memory>
#include <new>

#include "src/core/device.h"
#include "src/core/device_log.h"
#include "src/core/receivers.h"

namespace {

// Builds and tears down a device, which lives in one block of API memory together with the regions
// for its OS context and its tracker. The block and its locks come first, because the tracker's
// configuration and the restart run during tracker creation both use them; the properties are read
// last. Once the block is allocated, every failure goes through device_destroy, which therefore
// has to cope with a device built only in part. The tracker's own allocations pass through the two
// wrappers here, with the API as their context.
void* tracker_alloc(void* api, size_t size) { return internal_api_alloc(static_cast<irvos_api_t*>(api), size); }
void tracker_free(void* api, void* memory) { internal_api_free(static_cast<irvos_api_t*>(api), memory); }

// The receivers get the device back through user_data, so the block must outlive the tracker. The
// url copy takes the full size of config.url, not just the text, so device->url must be at least
// that large.
tracker_config_t tracker_config_for(irvos_device_t* device) {
    tracker_config_t config{};
    std::memcpy(config.url, device->url, sizeof config.url);
    config.user_data = device;
    config.gaze_receiver = receive_gaze_data;
    config.presence_receiver = receive_presence_data;
    config.image_receiver = receive_image;
    config.clean_ir_receiver = receive_clean_ir;
    config.wearable_receiver = receive_wearable_data;
    config.diagnostics_image_receiver = receive_diagnostics_image;
    config.digital_syncport_data_receiver = receive_digital_syncport_data;
    config.notification_receiver = receive_notification;
    config.timesync_receiver = receive_timesync_data;
    config.head_pose_receiver = receive_head_pose_data_tracker;
    config.custom_stream_receiver = receive_custom_binary;
    return config;
}

device_error_t from_create_error(tracker_error_t error) {
    switch (error) {
        case TRACKER_ERROR_INVALID_PARAMETER: return DEVICE_ERROR_INVALID_PARAMETER;
        case TRACKER_ERROR_CONNECTION_FAILED: return DEVICE_ERROR_CONNECTION_FAILED;
        case TRACKER_ERROR_BUFFER_TOO_SMALL: return DEVICE_ERROR_BUFFER_TOO_SMALL;
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return DEVICE_ERROR_FIRMWARE_NO_RESPONSE;
        default: return DEVICE_ERROR_INTERNAL;
    }
}

// Unlike the creation mapping, this one keeps OPERATION_FAILED distinct. NOT_SUPPORTED needs no
// case, since device_create accepts it before mapping.
device_error_t from_properties_error(tracker_error_t error) {
    switch (error) {
        case TRACKER_ERROR_CONNECTION_FAILED: return DEVICE_ERROR_CONNECTION_FAILED;
        case TRACKER_ERROR_OPERATION_FAILED: return DEVICE_ERROR_OPERATION_FAILED;
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return DEVICE_ERROR_FIRMWARE_NO_RESPONSE;
        default: return DEVICE_ERROR_INTERNAL;
    }
}

template <typename Header>
void free_frame_area(irvos_device_t* device, irvos::core::FrameRing<Header>& ring) {
    // A ring that never got a buffer is skipped; afterwards the ring reads as empty with its size
    // unknown.
    if (ring.data != nullptr) internal_api_free(device->api, ring.data);
    ring.data = nullptr;
    ring.size = 0;
    ring.size_known = false;
}

// The OS context and the four locks, in the order buffer, subscription, API, status.
bool create_locks(irvos_device_t* device) {
    device->sif = sif_context_create(4, 2, 0, device->sif_region, sizeof device->sif_region);
    if (device->sif == nullptr) return false;
    for (sif_mutex** lock : {&device->buffer_lock, &device->subscription_lock, &device->api_lock,
                             &device->status_lock}) {
        *lock = sif_mutex_create(device->sif);
        // Nothing is undone here: the locks not yet created stay null, and device_destroy skips
        // them.
        if (*lock == nullptr) return false;
    }
    return true;
}

}  // namespace

// The url must fit the device's array with its terminator, as the copy does not check;
// device_create limits the length before calling.
device_error_t device_block_create(irvos_api_t* api, const char* url, irvos_device_t** out) {
    void* memory = internal_api_alloc(api, sizeof(irvos_device_t));
    if (memory == nullptr) return DEVICE_LOG_ERROR(api, DEVICE_ERROR_ALLOCATION_FAILED);
    auto* device = new (memory) irvos_device_t();  // zero-filled, then the members' defaults
    // Set before anything can fail, because device_destroy takes the API from the device to free
    // the block.
    device->api = api;
    std::strcpy(device->url, url);
    if (!create_locks(device)) {
        device_destroy(device);
        return DEVICE_LOG_ERROR(api, DEVICE_ERROR_INTERNAL);
    }
    device->last_delivered_presence = 0;
    device->foveated_point[0] = FLT_MAX;
    device->foveated_point[1] = FLT_MAX;
    *out = device;
    return DEVICE_ERROR_NO_ERROR;
}

device_error_t device_create(irvos_api_t* api, irvos_device_t** out, const char* url) {
    // The null tests come before the reads of url. The longest url accepted has kUrlSize - 1
    // characters, leaving room for the terminator. A rejected call leaves *out untouched, while
    // later failures leave it null.
    if (api == nullptr || out == nullptr || url == nullptr || url[0] == '\0' ||
        std::strlen(url) >= irvos::core::kUrlSize) {
        return DEVICE_ERROR_INVALID_PARAMETER;
    }
    *out = nullptr;
    irvos_device_t* device = nullptr;
    const device_error_t block = device_block_create(api, url, &device);
    // Already logged by device_block_create, so it is passed on as it is.
    if (block != DEVICE_ERROR_NO_ERROR) return block;

    const tracker_config_t config = tracker_config_for(device);
    const tracker_custom_alloc_t alloc{api, tracker_alloc, tracker_free};
    const tracker_custom_log_t log{api, internal_tracker_log};
    tracker_t* tracker = nullptr;
    const tracker_error_t created = tracker_create(&tracker, &config, &alloc, &log, device->tracker_area,
                                                   sizeof device->tracker_area, on_connected_init, device);
    if (created != TRACKER_ERROR_NO_ERROR) {
        // The on-connected callback may have stored the pointer of a tracker that no longer is.
        device->tracker = nullptr;
        // With the tracker pointer null, the teardown skips tracker_destroy and releases only what
        // the device itself holds.
        device_destroy(device);
        return DEVICE_LOG_ERROR(api, from_create_error(created));
    }
    device->tracker = tracker;

    // A tracker without properties is still usable: NOT_SUPPORTED leaves properties_valid false
    // and creation goes on, while any other error ends it.
    const tracker_error_t properties = tracker_get_properties(tracker, &device->properties);
    if (properties == TRACKER_ERROR_NO_ERROR) {
        device->properties_valid = true;
    } else if (properties != TRACKER_ERROR_NOT_SUPPORTED) {
        device_destroy(device);
        return DEVICE_LOG_ERROR(api, from_properties_error(properties));
    }
#if defined(IRVOS_RESEARCH_BUILD)
    open_service_link(device);
#endif

    *out = device;
    return DEVICE_ERROR_NO_ERROR;
}

// The device must not be null, but its parts may be. The tracker goes before the frame buffers and
// locks, which its receivers reach through the device.
void device_destroy(irvos_device_t* device) {
    if (device->service_link_in_use != 0) services_term(&device->services);
    if (device->tracker != nullptr) tracker_destroy(device->tracker);
    device->tracker = nullptr;
    free_frame_area(device, device->image_ring);
    free_frame_area(device, device->diagnostics_ring);
    free_frame_area(device, device->clean_ir_ring);
    free_custom_binary_buffer(device);
    for (sif_mutex* lock : {device->subscription_lock, device->buffer_lock, device->api_lock, device->status_lock}) {
        if (lock != nullptr) sif_mutex_destroy(lock);
    }
    // The context goes after the mutexes that were created from it.
    if (device->sif != nullptr) sif_context_destroy(device->sif);
    // Saved first, since the device's fields may not be read once it is destroyed. The block came
    // from placement new, so destruction and freeing are separate steps.
    irvos_api_t* api = device->api;
    std::destroy_at(device);
    internal_api_free(api, device);
}
