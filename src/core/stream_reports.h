// Reports of started and stopped streams to the engine service. They go out only while the
// device's service link is in use; nothing in this build opens it, so every report answers
// "not available" at once and sends nothing. Callers do not look at the result, a
// services_error_t.
#pragma once

#include <cstdint>

#include "modules/vysp/vysp_enums.h"
#include "src/core/device.h"

// Results, numbered as the engine-service client's errors.
inline constexpr int32_t kStreamReportSent = 0;
inline constexpr int32_t kStreamReportNotAvailable = 1;

int32_t notify_stream_started(irvos_device_t* device, vysp_stream_t stream);
int32_t notify_stream_stopped(irvos_device_t* device, vysp_stream_t stream);
int32_t notify_stream_status(irvos_device_t* device, const vysp_stream_t* started, int32_t started_count,
                             const vysp_stream_t* stopped, int32_t stopped_count);
// Reports every stream that has a subscriber as started (or as stopped).
int32_t notify_current_streams_status(irvos_device_t* device, bool started);

// The streams that have subscribers, in report order. Takes the subscription lock.
struct SubscribedStreams {
    vysp_stream_t streams[VYSP_STREAM_MAX];
    int32_t count = 0;
};
SubscribedStreams subscribed_streams(irvos_device_t* device);
