// The tracker's infrared images, kept for the head-pose thread: each image goes into the slot
// being written (its buffer reused while the size stays the same), with its time on the tracker's
// clock and on the system clock, and wakes the head-pose thread. Only 8-bit images are taken.
#include <cstring>
#include <new>

#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {

int receive_image(void* context, const tracker_image_t* image, const void* pixels) {
    auto* record = static_cast<platmod_device_t*>(context);
    if (record == nullptr) return 0;
    const platmod_logging_t& logging = record->owner->logging;
    if (image == nullptr || pixels == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Invalid paramter : frame = %p data = %p",
                    static_cast<const void*>(image), pixels);
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(image->width) * image->height;
    if (image->bits_per_pixel != 8 || image->data_size != size) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR,
                    "Unsupported image format: bits_per_pixel = %d data_size = %d width = %d height = %d",
                    static_cast<int>(image->bits_per_pixel), static_cast<int>(image->data_size),
                    static_cast<int>(image->width), static_cast<int>(image->height));
        return 0;
    }
    {
        scoped_lock_t lock(record->image_mutex);
        ImageSlot& slot = record->image_slots[record->image_slot];
        if (slot.pixels == nullptr || slot.width != image->width || slot.height != image->height) {
            slot.pixels.reset();
            slot.width = image->width;
            slot.height = image->height;
            slot.pixels.reset(new (std::nothrow) uint8_t[size]);
            if (slot.pixels == nullptr) {
                slot.width = 0;
                slot.height = 0;
                PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Failed to allocate memory for image for size : %d",
                            static_cast<int>(size));
                return 0;
            }
        }
        std::memcpy(slot.pixels.get(), pixels, size);
        slot.tracker_time_us = image->timestamp_us;
        slot.system_time_us = image->timestamp_us + record->clock_offset_us.load(std::memory_order_relaxed);
        slot.processed = 0;
        // Under the image mutex: a per-device call of the engine may deliver an image while the
        // update pass ends the connection and destroys the event.
        if (record->image_event != nullptr) sif_simp_event_signal(record->image_event);
    }
    return 1;
}

}  // namespace irvos::platmod
