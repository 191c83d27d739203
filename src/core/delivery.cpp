// process_callbacks: read what arrived, then hand every buffered entry to its callback, ring by
// ring in a fixed order; clear_callback_buffers and data_in_buffer.
#include "src/core/delivery.h"

#include <algorithm>

#include "src/core/callback_flag.h"
#include "src/core/device_log.h"
#include "src/core/logging.h"
#include "src/core/family_records.h"
#include "src/core/sif_lock.h"
#include "src/core/stream_records.h"

using irvos::core::SifLock;

namespace {

// Runs one pass from the tracker to the caller's callbacks. The tracker is read first and its
// receivers fill the rings; head poses from the engine service follow if that link is in use; then
// each ring is drained, its entries turned into public records on the stack and handed out.
// Reading must finish before delivery takes the buffer lock, because the receivers need that lock
// too. A failed read does not stop the delivery of what is already buffered. Tracker time stamps
// become system time by adding clock_offset_us, which is read under the buffer lock.
device_error_t from_process_error(tracker_error_t error) {
    switch (error) {
        case TRACKER_ERROR_NO_ERROR: return DEVICE_ERROR_NO_ERROR;
        case TRACKER_ERROR_CONNECTION_FAILED: return DEVICE_ERROR_CONNECTION_FAILED;
        case TRACKER_ERROR_OPERATION_FAILED: return DEVICE_ERROR_ALLOCATION_FAILED;  // a receiver refused data
        default: return DEVICE_ERROR_INTERNAL;
    }
}

// Copies what the records need from the status-locked fields, so that the lock is released before
// the buffer lock is taken and one pass uses the same matrix and tilt for all its samples.
DeliveryView view_of(irvos_device_t* device) {
    SifLock lock(device->status_lock);
    DeliveryView view{};
    std::copy(&device->view_matrix[0][0], &device->view_matrix[0][0] + 16, &view.view_matrix[0][0]);
    view.tilt_angle = device->tilt_angle;
    // The factor means something only once the capabilities have been read, hence the validity
    // test first.
    view.combined_gaze = device->capabilities_valid && device->capabilities.combined_gaze_factor == 1;
    return view;
}

// Per gaze sample, each stream that derives from it, in a fixed order: gaze data, gaze raw,
// gaze point, gaze origin, eye position normalized, foveated-rendering gaze point.
void deliver_gaze(irvos_device_t* device, const DeliveryView& view) {
    auto& slots = device->slots;
    // Loaded once for the whole drain. The caller holds the subscription lock, under which slots
    // are written, so each callback stays paired with its user_data until the end.
    const auto gaze_data = slots.gaze_data.callback.load();
    const auto gaze_raw = slots.gaze_raw.callback.load();
    const auto gaze_point = slots.gaze_point.callback.load();
    const auto gaze_origin = slots.gaze_origin.callback.load();
    const auto eye_position = slots.eye_position_normalized.callback.load();
    const auto foveated = slots.foveated_gaze_point.callback.load();
    // One sample can lead to six calls before the next sample is taken. Each record is a local of
    // its block, so a callback must copy what it wants to keep.
    device->gaze_ring.drain([&](int32_t slot, const tracker_gaze_data_t& sample) {
        if (gaze_data != nullptr) {
            const irvos_gaze_data_t record = make_gaze_data(sample, device->clock_offset_us);
            gaze_data(&record, slots.gaze_data.user_data);
        }
        if (gaze_raw != nullptr) {
            const irvos_gaze_raw_t record = make_gaze_raw(sample);
            gaze_raw(&record, slots.gaze_raw.user_data);
        }
        if (gaze_point != nullptr) {
            const irvos_gaze_point_t record = make_gaze_point(device, sample, view);
            gaze_point(&record, slots.gaze_point.user_data);
        }
        if (gaze_origin != nullptr) {
            const irvos_gaze_origin_t record = make_gaze_origin(device, slot, view);
            gaze_origin(&record, slots.gaze_origin.user_data);
        }
        if (eye_position != nullptr) {
            const irvos_eye_position_normalized_t record = make_eye_position_normalized(device, slot);
            eye_position(&record, slots.eye_position_normalized.user_data);
        }
        if (foveated != nullptr) {
            const irvos_foveated_rendering_gaze_point_t record = make_foveated_point(device, sample);
            foveated(&record, slots.foveated_gaze_point.user_data);
        }
    });
}

// The ring is drained even without a subscriber, so that a later subscriber does not receive poses
// from before its subscription.
void deliver_head_pose(irvos_device_t* device, const DeliveryView& view) {
    const auto callback = device->slots.head_pose.callback.load();
    device->head_pose_ring.drain([&](int32_t, const irvos::core::HeadPoseEntry& entry) {
        if (callback == nullptr) return;
        const irvos_head_pose_t record = make_head_pose(entry, device->clock_offset_us, view);
        callback(&record, device->slots.head_pose.user_data);
    });
}

// Only changes are delivered; a status the interface does not know arrives as unknown.
void deliver_presence(irvos_device_t* device) {
    const auto callback = device->slots.user_presence.callback.load();
    device->presence_ring.drain([&](int32_t, const irvos::core::PresenceEntry& entry) {
        // The raw status is compared, not the mapped one. With 0 delivered last, the entries 1, 1,
        // 2 give two calls; 3 followed by 4 gives two calls as well, both with unknown. Without a
        // subscriber the last delivered status stays as it was.
        if (callback == nullptr || static_cast<int32_t>(entry.status) == device->last_delivered_presence) return;
        device->last_delivered_presence = static_cast<int32_t>(entry.status);
        const auto status = entry.status >= 3 ? IRVOS_USER_PRESENCE_STATUS_UNKNOWN
                                              : static_cast<irvos_user_presence_status_t>(entry.status);
        callback(status, entry.timestamp_us + device->clock_offset_us, device->slots.user_presence.user_data);
    });
}

// Each frame with its pixels in the ring's area, valid during the call only.
template <typename Header, typename Callback, typename Make>
void deliver_frames(irvos_device_t* device, irvos::core::FrameRing<Header>& ring,
                    const irvos::core::CallbackSlot<Callback>& slot, Make make) {
    const auto callback = slot.callback.load();
    ring.headers.drain([&](int32_t index, const Header& header) {
        if (callback == nullptr) return;
        // Slot 3 of a ring with 1000 bytes per slot starts at byte 3000. While no pixel area
        // exists the frame is still delivered, with a null pointer. The buffer lock, held through
        // the call, keeps a receiver from overwriting or replacing the area.
        const void* pixels = ring.data != nullptr ? ring.data + static_cast<size_t>(index) * ring.size : nullptr;
        const auto record = make(header, pixels, device->clock_offset_us);
        callback(&record, slot.user_data);
    });
}

// Whether the pixel data holds width x height pixels of (bits + padding) bits: the record carries no
// length, so a reader takes its size from these numbers.
bool diagnostics_image_complete(const irvos_diagnostics_image_t& record, uint64_t delivered) {
    // Negative numbers must go before the casts below, which would turn them into huge unsigned
    // ones.
    if (record.width < 0 || record.height < 0 || record.bits_per_pixel < 0 || record.padding_per_pixel < 0) {
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(record.width) * static_cast<uint64_t>(record.height);
    const uint64_t bits_per_pixel =
        static_cast<uint64_t>(record.bits_per_pixel) + static_cast<uint64_t>(record.padding_per_pixel);
    // Rejects sizes whose bit count would wrap around and then look small enough. The test for 0
    // comes first because it guards the division.
    if (bits_per_pixel != 0 && pixels > UINT64_MAX / bits_per_pixel) {
        return false;
    }
    // An image of 640 x 480 pixels at 8 + 0 bits needs 307200 bytes, so 307199 delivered bytes
    // fail. An image with a zero dimension needs none and passes.
    return pixels * bits_per_pixel / 8 <= delivered;
}

// Diagnostics images as the other frames, except that an image whose pixel data is shorter than its
// dimensions say is dropped (logged once per device).
void deliver_diagnostics_images(irvos_device_t* device) {
    auto& ring = device->diagnostics_ring;
    const auto& slot = device->slots.diagnostics_image;
    const auto callback = slot.callback.load();
    ring.headers.drain([&](int32_t index, const tracker_diagnostics_image_t& header) {
        if (callback == nullptr) return;
        const void* pixels = ring.data != nullptr ? ring.data + static_cast<size_t>(index) * ring.size : nullptr;
        const irvos_diagnostics_image_t record = make_diagnostics_image(header, pixels, device->clock_offset_us);
        // The header's size is capped at the slot size, since a slot holds no more than that;
        // without a pixel area nothing counts as delivered.
        const uint64_t delivered = pixels != nullptr ? std::min(header.data_size, ring.size) : 0;
        if (!diagnostics_image_complete(record, delivered)) {
            // The flag silences only the log: later short images are dropped as well.
            if (!device->short_diagnostics_image_logged) {
                device->short_diagnostics_image_logged = true;
                internal_logf(device->api, IRVOS_LOG_LEVEL_ERROR,
                              "Diagnostics image dropped: %llu bytes of pixel data for %u x %u pixels of %u bits",
                              static_cast<unsigned long long>(delivered), header.column3, header.column4,
                              header.column2);
            }
            // Ends the handling of this entry only; the drain goes on with the next image.
            return;
        }
        callback(&record, slot.user_data);
    });
}

void deliver_wearable(irvos_device_t* device) {
    const auto callback = device->slots.wearable.callback.load();
    device->wearable_ring.drain([&](int32_t, const tracker_wearable_data_t& sample) {
        if (callback == nullptr) return;
        const irvos_wearable_data_t record = make_wearable(sample, device->clock_offset_us);
        callback(&record, device->slots.wearable.user_data);
    });
}

void deliver_syncport(irvos_device_t* device) {
    const auto callback = device->slots.digital_syncport.callback.load();
    device->syncport_ring.drain([&](int32_t, const tracker_digital_syncport_data_t& entry) {
        if (callback == nullptr) return;
        // Passes both clocks: with a tracker stamp of 1000 and an offset of 500, the callback gets
        // 1000 and then 1500.
        callback(entry.value, entry.timestamp_us, entry.timestamp_us + device->clock_offset_us,
                 device->slots.digital_syncport.user_data);
    });
}

void deliver_notifications(irvos_device_t* device) {
    const auto callback = device->slots.notifications.callback.load();
    device->notification_ring.drain([&](int32_t, const tracker_notification_t& entry) {
        if (callback == nullptr) return;
        const irvos_notification_t record = make_notification(entry);
        callback(&record, device->slots.notifications.user_data);
    });
}

// Each buffer is freed right after its call (and without a subscriber at once).
void deliver_custom(irvos_device_t* device) {
    const auto callback = device->slots.custom_stream.callback.load();
    // The entry is taken by non-const reference because the ring owns its buffer and this step
    // ends that ownership. A callback must copy the bytes it wants to keep.
    device->custom_ring.drain([&](int32_t, irvos::core::CustomEntry& entry) {
        if (callback != nullptr) callback(entry.buffer, entry.size, device->slots.custom_stream.user_data);
        if (entry.buffer != nullptr) internal_api_free(device->api, entry.buffer);
        // Wipes the freed pointer from the slot, so that nothing that looks at the entry later can
        // free it a second time.
        entry = {};
    });
}

// Head poses from the engine service into the head-pose ring.
device_error_t process_service_subscriptions(irvos_device_t* device) {
    // Runs before the buffer lock is taken, and only while the link is in use. Failures other than
    // a lost connection are all reported as internal.
    const services_error_t read = services_process_subscriptions(&device->services, device, nullptr);
    if (read == SERVICES_ERROR_NO_ERROR) return DEVICE_ERROR_NO_ERROR;
    return DEVICE_LOG_ERROR(device->api, read == SERVICES_ERROR_CONNECTION_FAILED ? DEVICE_ERROR_CONNECTION_FAILED
                                                                                  : DEVICE_ERROR_INTERNAL);
}

}  // namespace

void deliver_callbacks(irvos_device_t* device) {
    // Set before the locks and, by reverse destruction, restored after they are released, so the
    // flag covers the whole time in which a callback could call back into an entry point and wait
    // for a lock its own thread holds.
    CallbackInProgressScope in_callback(device->api);
    SifLock subscriptions(device->subscription_lock);
    const DeliveryView view = view_of(device);
    // Held across all callbacks below: a slow callback keeps the receivers from storing new data
    // and other threads from changing subscriptions.
    SifLock buffers(device->buffer_lock);
    deliver_gaze(device, view);
    deliver_head_pose(device, view);
    deliver_presence(device);
    deliver_frames(device, device->image_ring, device->slots.image, make_image);
    deliver_diagnostics_images(device);
    deliver_syncport(device);
    deliver_frames(device, device->clean_ir_ring, device->slots.clean_ir, make_clean_ir);
    deliver_wearable(device);
    deliver_notifications(device);
    deliver_custom(device);
}

// An entry counts whether or not its stream has a callback, because the slots are not consulted.
// For frames only the headers tell, as the pixel area stays allocated after a drain. The answer
// can be outdated as soon as the lock is released.
bool data_in_buffer(irvos_device_t* device) {
    SifLock lock(device->buffer_lock);
    return !device->gaze_ring.empty() || !device->head_pose_ring.empty() || !device->presence_ring.empty() ||
           !device->image_ring.headers.empty() || !device->diagnostics_ring.headers.empty() ||
           !device->syncport_ring.empty() || !device->clean_ir_ring.headers.empty() ||
           !device->wearable_ring.empty() || !device->notification_ring.empty();
}

device_error_t process_callbacks(irvos_device_t* device) {
    const device_error_t result = from_process_error(tracker_process_data(device->tracker));
    if (result == DEVICE_ERROR_CONNECTION_FAILED) {
        // The counter stops at 2, so a long outage cannot wrap it around to 1 and log again. The
        // first failing pass takes it from 0 to 1 and logs, the second takes it to 2 and stays
        // silent, as do those after it.
        if (device->lost_passes.load() < 2) device->lost_passes.fetch_add(1);
        if (device->lost_passes.load() == 1) DEVICE_LOG_ERROR(device->api, result);
    } else if (result != DEVICE_ERROR_NO_ERROR) {
        DEVICE_LOG_ERROR(device->api, result);
    }
    device_error_t service_result = DEVICE_ERROR_NO_ERROR;
    if (device->service_link_in_use != 0) service_result = process_service_subscriptions(device);
    deliver_callbacks(device);
    // If both reads failed, the tracker's error is the one returned; the service's error has been
    // logged already.
    return result != DEVICE_ERROR_NO_ERROR ? result : service_result;
}

// Reading first moves data still waiting at the tracker into the rings, where it is discarded with
// the rest; otherwise the next pass would deliver it. The result of that read is ignored, so the
// rings are emptied even when the connection is lost.
void clear_callback_buffers(irvos_device_t* device) {
    tracker_process_data(device->tracker);
    SifLock lock(device->buffer_lock);
    device->gaze_ring.clear();
    device->wearable_ring.clear();
    // Frame rings lose their headers only; the pixel areas stay allocated for the next frames.
    device->image_ring.headers.clear();
    device->clean_ir_ring.headers.clear();
    device->notification_ring.clear();
    device->diagnostics_ring.headers.clear();
    device->syncport_ring.clear();
    device->presence_ring.clear();
    device->head_pose_ring.clear();
    // Custom entries own their buffers, so clearing this ring like the others would leak them. The
    // call needs the buffer lock, which is still held here.
    free_custom_binary_buffer(device);
}
