// The per-device processing thread: it waits for the tracker's data and lets the tracker library
// parse it, which calls the receivers; a failed connection ends the thread and leaves the
// reconnection to the update pass. Every 30 s it synchronises the clocks with a burst of three
// time-synchronisation requests. Gaze points are filtered, the two eyes combined, and handed to
// the engine with their time mapped onto the system clock; presence values likewise.
#include "vys/src/platform_module_morv/callback_scope.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

constexpr uint64_t kDataWaitUs = 100'000;
constexpr uint32_t kExitPollUs = 1;
// A burst is due when the last reply is more than 30 s old, and at once before the first.
constexpr int64_t kTimesyncDueUs = 30'000'001;
constexpr int kTimesyncBurst = 3;

enum Filter { kLeftX, kLeftY, kRightX, kRightY };

bool exit_signalled(sif_event* exit_event) { return sif_simp_event_timedwait(exit_event, 0, kExitPollUs) == 0; }

bool eye_valid(uint32_t validity) { return validity < 2; }

tracker_t* tracker_of(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);
    return record->tracker;
}

void connection_failed(platmod_device_t* record) {
    PLATMOD_LOG_IN(record->owner->logging, PLATMOD_LOG_LEVEL_INFO, "tracker_processing_func",
                   "Connection failed with device %s", record->url);
    mark_disconnected(record);
}

// Each successful request hands its reply to receive_timesync_data before it returns.
void synchronise_if_due(platmod_device_t* record, tracker_t* tracker) {
    const int64_t last = record->last_timesync_reply_us;
    if (last != 0 && monotonic_us() - last < kTimesyncDueUs) return;
    for (int i = 0; i < kTimesyncBurst; ++i) {
        tracker_timesync_t sample{};
        const tracker_error_t result = tracker_timesync(tracker, &sample);
        if (result != TRACKER_ERROR_NO_ERROR) {
            PLATMOD_LOG_IN(record->owner->logging, PLATMOD_LOG_LEVEL_ERROR, "tracker_processing_func",
                           "Timesync error : %s with device %s", tracker_string_from_error(result), record->url);
        }
    }
}

int64_t clock_offset(const platmod_device_t* record) {
    return record->clock_offset_us.load(std::memory_order_relaxed);
}

}  // namespace

int tracker_processing_func(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* record = static_cast<platmod_device_t*>(context);
    tracker_t* tracker = tracker_of(record);
    if (tracker == nullptr) return 0;
    while (!exit_signalled(record->processing_exit_event)) {
        tracker_time_out_info_t info{};
        if (tracker_wait_for_data(tracker, kDataWaitUs, &info, nullptr) == TRACKER_ERROR_CONNECTION_FAILED ||
            tracker_process_data(tracker) == TRACKER_ERROR_CONNECTION_FAILED) {
            connection_failed(record);
            return 0;
        }
        synchronise_if_due(record, tracker);
    }
    return 0;
}

int receive_gaze_data(void* context, const tracker_gaze_data_t* data) {
    auto* record = static_cast<platmod_device_t*>(context);
    if (record == nullptr || data == nullptr) return 0;
    platmod_gaze_point_t point{};
    point.timestamp_us = clock_offset(record) + data->timestamp_us;
    const double time_s = static_cast<double>(point.timestamp_us) / 1'000'000.0;
    const bool left = eye_valid(data->left.validity);
    const bool right = eye_valid(data->right.validity);
    const float* left_point = data->left.gaze_point_normalized;
    const float* right_point = data->right.gaze_point_normalized;
    one_euro_filter_t* filters = record->filters;
    if (left && right) {
        point.position_xy[0] = (one_euro_filter_at_time(&filters[kLeftX], left_point[0], time_s) +
                                one_euro_filter_at_time(&filters[kRightX], right_point[0], time_s)) * 0.5f;
        point.position_xy[1] = (one_euro_filter_at_time(&filters[kLeftY], left_point[1], time_s) +
                                one_euro_filter_at_time(&filters[kRightY], right_point[1], time_s)) * 0.5f;
    } else if (left) {
        point.position_xy[0] = one_euro_filter_at_time(&filters[kLeftX], left_point[0], time_s);
        point.position_xy[1] = one_euro_filter_at_time(&filters[kLeftY], left_point[1], time_s);
    } else if (right) {
        point.position_xy[0] = one_euro_filter_at_time(&filters[kRightX], right_point[0], time_s);
        point.position_xy[1] = one_euro_filter_at_time(&filters[kRightY], right_point[1], time_s);
    }
    point.validity = (left || right) ? 1 : 0;
    scoped_lock_t lock(record->callback_mutex);
    if (record->gaze_point_callback != nullptr) {
        const CallbackScope inside(record->owner);
        record->gaze_point_callback(&point, record->gaze_point_context);
    }
    return 1;
}

int receive_presence_data(void* context, const tracker_presence_data_t* data) {
    auto* record = static_cast<platmod_device_t*>(context);
    if (record == nullptr || data == nullptr) return 0;
    const int64_t time_us = clock_offset(record) + data->timestamp_us;
    uint32_t status = static_cast<uint32_t>(data->status);
    if (status >= 3) {
        PLATMOD_LOG(record->owner->logging, PLATMOD_LOG_LEVEL_WARNING, "Unknown presence : %d", data->status);
        status = 0;
    }
    scoped_lock_t lock(record->callback_mutex);
    if (record->user_presence_callback != nullptr) {
        const CallbackScope inside(record->owner);
        record->user_presence_callback(status, time_us, record->user_presence_context);
    }
    return 1;
}

}  // namespace irvos::platmod
