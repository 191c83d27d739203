// Receivers of the image, clean-IR and diagnostics-image streams. Each ring keeps its pixel
// data in one area of five slots; a frame of another size empties the ring and replaces the
// area, so no allocation happens while the frame size stays the same.
#include <cstring>

#include "src/core/device_log.h"
#include "src/core/receivers.h"
#include "src/core/sif_lock.h"

namespace {

template <typename Header>
int receive_frame(irvos_device_t* device, irvos::core::FrameRing<Header>& ring, const Header& header,
                  const void* data) {
    irvos::core::SifLock lock(device->buffer_lock);
    if (!ring.size_known || header.data_size != ring.size) {
        if (ring.data != nullptr) internal_api_free(device->api, ring.data);
        ring.data = nullptr;
        ring.size = header.data_size;
        ring.size_known = false;
        ring.headers.clear();
        if (header.data_size > 0) {
            ring.data = static_cast<uint8_t*>(internal_api_alloc(device->api, irvos::core::kFrameSlots * header.data_size));
            if (ring.data == nullptr) {
                IRVOS_LOG_ERROR(device->api, irvos::core::kDeviceSource, IRVOS_ERROR_ALLOCATION_FAILED);
                return 0;
            }
        }
        ring.size_known = true;
    }
    if (header.data_size > 0) {
        std::memcpy(ring.data + static_cast<size_t>(ring.headers.write) * ring.size, data, header.data_size);
    }
    ring.headers.push(header);
    return 1;
}

}  // namespace

int receive_image(void* device, const tracker_image_t* image, const void* pixels) {
    auto* self = static_cast<irvos_device_t*>(device);
    return receive_frame(self, self->image_ring, *image, pixels);
}

int receive_clean_ir(void* device, const tracker_clean_ir_t* frame, const void* data) {
    auto* self = static_cast<irvos_device_t*>(device);
    return receive_frame(self, self->clean_ir_ring, *frame, data);
}

int receive_diagnostics_image(void* device, const tracker_diagnostics_image_t* image, const void* data) {
    auto* self = static_cast<irvos_device_t*>(device);
    return receive_frame(self, self->diagnostics_ring, *image, data);
}
