// Receivers of the gaze, presence, wearable, head-pose, sync-port and custom streams.
#include "src/core/receivers.h"

#include <cstring>

#include "src/core/device_log.h"
#include "src/core/gaze_derived.h"
#include "src/core/sif_lock.h"

using irvos::core::SifLock;

namespace {

irvos_device_t* as_device(void* device) { return static_cast<irvos_device_t*>(device); }

}  // namespace

int receive_gaze_data(void* user_data, const tracker_gaze_data_t* data) {
    irvos_device_t* device = as_device(user_data);
    // The presence and sync-port steps read the ring, so they run under the same lock.
    SifLock lock(device->buffer_lock);
    // Pushed before the derivations, so that the newest sample is already in the ring when they
    // read it.
    device->gaze_ring.push(*data);
    if (device->presence_source.load() == irvos::core::kPresenceFromGaze) derive_presence_from_gaze(device);
    // The sync-port data is derived only while someone subscribes to it, whereas the presence step
    // depends on its source alone.
    if (device->slots.digital_syncport.subscribed() && device->syncport_source.load() == irvos::core::kSyncportFromGaze) {
        derive_syncport_from_gaze(device, *data);
    }
    return 1;
}

int receive_presence_data(void* user_data, const tracker_presence_data_t* data) {
    irvos_device_t* device = as_device(user_data);
    SifLock lock(device->buffer_lock);
    // Reduced to the time stamp and status that the ring keeps. queue_presence_now writes to the
    // same ring, which is why its entries must use the tracker clock too.
    device->presence_ring.push({data->timestamp_us, static_cast<uint32_t>(data->status)});
    return 1;
}

int receive_wearable_data(void* user_data, const tracker_wearable_data_t* data) {
    irvos_device_t* device = as_device(user_data);
    SifLock lock(device->buffer_lock);
    device->wearable_ring.push(*data);
    return 1;
}

int receive_digital_syncport_data(void* user_data, const tracker_digital_syncport_data_t* data) {
    irvos_device_t* device = as_device(user_data);
    SifLock lock(device->buffer_lock);
    device->syncport_ring.push(*data);
    return 1;
}

// Converts the tracker's record into the ring's layout before taking the lock, so the lock is held
// only for the push. A validity counts only when it is exactly 1; a value such as 2 is stored as
// 0.
int receive_head_pose_data_tracker(void* user_data, const tracker_head_pose_data_t* data) {
    irvos_device_t* device = as_device(user_data);
    irvos::core::HeadPoseEntry entry{};
    entry.timestamp_us = data->timestamp_us;
    entry.position_validity = data->position_validity == 1 ? 1 : 0;
    for (int axis = 0; axis < 3; ++axis) {
        entry.position[axis] = data->position_xyz[axis];
        entry.rotation_validity[axis] = data->rotation_validity_xyz[axis] == 1 ? 1 : 0;
        entry.rotation[axis] = data->rotation_xyz[axis];
    }
    SifLock lock(device->buffer_lock);
    device->head_pose_ring.push(entry);
    return 1;
}

// Feeds the same ring as the tracker's head pose, so a reader of the ring sees one entry format
// for both sources.
int receive_head_pose_data(irvos_device_t* device, const irvos::core::HeadPoseEntry* data) {
    SifLock lock(device->buffer_lock);
    device->head_pose_ring.push(*data);
    return 1;
}

// Queues a private copy of the payload, because the entry outlives this call. The ring owns that
// copy until it is dropped here, freed by free_custom_binary_buffer or taken by a reader. An empty
// payload is still queued, as a null buffer of size 0.
int receive_custom_binary(void* user_data, const void* data, size_t size) {
    irvos_device_t* device = as_device(user_data);
    SifLock lock(device->buffer_lock);
    void* buffer = nullptr;
    if (size > 0) {
        buffer = internal_api_alloc(device->api, size);
        // Returns before the push, so the ring and its older entries are unchanged when the
        // allocation fails.
        if (buffer == nullptr) {
            IRVOS_LOG_ERROR(device->api, irvos::core::kDeviceSource, IRVOS_ERROR_ALLOCATION_FAILED);
            return 0;
        }
        std::memcpy(buffer, data, size);
    }
    // A full ring gives up its oldest entry, whose buffer must be freed here or it would leak.
    // Clearing the slot leaves no pointer to freed memory behind.
    device->custom_ring.push({buffer, size}, [device](irvos::core::CustomEntry& dropped) {
        if (dropped.buffer != nullptr) internal_api_free(device->api, dropped.buffer);
        dropped = {};
    });
    return 1;
}

// Frees the buffers of the entries still pending and leaves the ring empty, so a second call finds
// nothing to free. It takes no lock itself: the caller must keep other threads off the ring.
void free_custom_binary_buffer(irvos_device_t* device) {
    device->custom_ring.drain([device](int32_t, irvos::core::CustomEntry& entry) {
        if (entry.buffer != nullptr) internal_api_free(device->api, entry.buffer);
        entry = {};
    });
}

void queue_presence_now(irvos_device_t* device, uint32_t status) {
    int64_t now_us = 0;
    internal_system_clock(device->api, &now_us);
    // Moves the system time to the tracker clock: at 5,000,000 us with an offset of 1,200,000 us
    // the entry is stamped 3,800,000, and adding the offset back gives the time of queuing.
    device->presence_ring.push({now_us - device->clock_offset_us, status});
}
