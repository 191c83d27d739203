// Test fixture: a device block without a tracker (the locks, rings, slots and caches of a
// device, as device_create builds them before it connects), for the receivers, the delivery
// and the rules that need no tracker traffic. Also gaze samples and a recorder of callbacks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/core/device.h"
#include "src/core/tests/capture.h"

namespace irvos::testing {

class BlockDevice {
public:
    explicit BlockDevice(const std::string& url = "irvos-itp://IRVOS-MRV40-000000001") {
        const irvos_custom_log_t sink = log.sink();
        if (internal_api_context_create(&api, nullptr, &sink) != IRVOS_ERROR_NO_ERROR) return;
        if (device_block_create(api, url.c_str(), &device) != DEVICE_ERROR_NO_ERROR) device = nullptr;
    }
    ~BlockDevice() {
        if (device != nullptr) device_destroy(device);
        if (api != nullptr) internal_api_context_destroy(api);
    }
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    irvos_device_t* operator->() const { return device; }

    // The device information the restart would have read.
    void identify(const std::string& serial, const std::string& generation) const {
        serial.copy(device->device_info.serial_number, sizeof device->device_info.serial_number - 1);
        generation.copy(device->device_info.generation, sizeof device->device_info.generation - 1);
    }

    CapturedLog log;
    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
};

// A gaze sample with both eyes' display points and validity codes.
inline tracker_gaze_data_t gaze_sample(int64_t time_us, float left_x, float left_y, uint32_t left_validity,
                                       float right_x, float right_y, uint32_t right_validity) {
    tracker_gaze_data_t sample{};
    sample.timestamp_us = time_us;
    sample.left.gaze_point_normalized[0] = left_x;
    sample.left.gaze_point_normalized[1] = left_y;
    sample.left.validity = left_validity;
    sample.right.gaze_point_normalized[0] = right_x;
    sample.right.gaze_point_normalized[1] = right_y;
    sample.right.validity = right_validity;
    return sample;
}

}  // namespace irvos::testing
