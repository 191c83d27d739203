// The receivers that the tracker hands its data to (the receivers of tracker_config_t; the user
// data is the device). They run on the thread that reads the tracker (the drive loop, a request
// that meets stream rows, the restart) with the tracker's lock held, copy the record into its
// ring under the buffer lock (the notification receiver: the status lock first) and return 1,
// or 0 when they could not take it.
#pragma once

#include <cstddef>

#include "modules/tracker/tracker.h"
#include "src/core/device.h"

int receive_gaze_data(void* device, const tracker_gaze_data_t* data);
int receive_presence_data(void* device, const tracker_presence_data_t* data);
int receive_image(void* device, const tracker_image_t* image, const void* pixels);
int receive_clean_ir(void* device, const tracker_clean_ir_t* frame, const void* data);
int receive_wearable_data(void* device, const tracker_wearable_data_t* data);
int receive_diagnostics_image(void* device, const tracker_diagnostics_image_t* image, const void* data);
int receive_digital_syncport_data(void* device, const tracker_digital_syncport_data_t* data);
int receive_notification(void* device, const tracker_notification_t* notification);
int receive_timesync_data(void* device, tracker_timesync_t* data);
int receive_head_pose_data_tracker(void* device, const tracker_head_pose_data_t* data);
int receive_custom_binary(void* device, const void* data, size_t size);

// Head pose from the engine service: its client builds the sample in the ring's own layout.
int receive_head_pose_data(irvos_device_t* device, const irvos::core::HeadPoseEntry* data);

// Queues a user-presence entry stamped with the current time (on the tracker clock, so that it
// is delivered at the system time it was queued). Buffer lock held.
void queue_presence_now(irvos_device_t* device, uint32_t status);
