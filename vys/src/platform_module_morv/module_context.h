// The platform module's context and its device records: one record per tracker URL ever seen,
// kept from its discovery until platmod_destroy, in a list that is only appended to.
//
// Locks of a record (never two held at once, none across a tracker call, a thread join or a
// device callback):
//  - state mutex: the status bytes, the firmware state, the tracker handle, the device
//    information, the cached display area, the status fields and the stream list;
//  - callback mutex: the subscription callbacks and their contexts (a callback is called while
//    it is held, so none runs after its unsubscribe has returned);
//  - image mutex: the slot being written, the slot index, the image event pointer (the image
//    receiver signals the event under it) and the camera x offset;
//  - link mutex: the next pointer.
// The module's list mutex guards the head of the list. The seen flag is touched by the update
// pass only; the one-euro filters by on_connected and the gaze receiver, which the tracker lock
// serialises. The time-synchronisation ring and the last reply time belong to the processing
// thread (tracker_timesync delivers its reply there); the clock offset it chooses is read by
// every receiver, on whichever thread the tracker library parses, so it is atomic.
#pragma once

#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "modules/sif/sif.h"
#include "modules/tracker/tracker.h"
#include "src/core/one_euro_filter.h"
#include "vys/modules/platmod_spec/platmod.h"
#include "vys/src/platform_module_morv/firmware_handler.h"

namespace irvos::platmod {

// Pools of the module's OS context: the update thread takes one event and one thread, every
// connected tracker three events and two threads, so at most five trackers run at once.
inline constexpr int32_t kModuleMutexes = 1;
inline constexpr int32_t kModuleEvents = 16;
inline constexpr int32_t kModuleThreads = 16;

// Pools of a record's own OS context, from which its four mutexes come.
struct RecordPools {
    int32_t mutexes = 4;
    int32_t events = 3;
    int32_t threads = 2;
};

inline constexpr size_t kTrackerStorageSize = 50'000;
static_assert(kTrackerStorageSize >= TRACKER_ITP_BUFFER_SIZE, "a tracker must fit the record's storage");

inline constexpr uint32_t kUpdatePeriodMs = 1'000;
inline constexpr int kTimesyncSlots = 10;

// Periods (the time-synchronisation interval, the head-pose thread's starvation check) are
// measured on the monotonic clock.
inline int64_t monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds a mutex for a scope; a missing mutex is not taken.
class scoped_lock_t {
public:
    explicit scoped_lock_t(sif_mutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) sif_mutex_lock(mutex_);
    }
    ~scoped_lock_t() {
        if (mutex_ != nullptr) sif_mutex_unlock(mutex_);
    }
    scoped_lock_t(const scoped_lock_t&) = delete;
    scoped_lock_t& operator=(const scoped_lock_t&) = delete;

private:
    sif_mutex* mutex_;
};

struct TimesyncSample {
    int64_t request_us;
    int64_t response_us;
    int64_t round_trip_us;
    int64_t tracker_us;
    int64_t offset_us;
};

// One image kept for the head-pose thread (under the record's image mutex while it is the slot
// being written; the head-pose thread reads the other slot without it).
struct ImageSlot {
    uint32_t width;
    uint32_t height;
    std::unique_ptr<uint8_t[]> pixels;  // width * height bytes
    uint32_t processed;
    int64_t tracker_time_us;
    int64_t system_time_us;
};

}  // namespace irvos::platmod

struct platmod_device_t {
    platmod_t* owner;
    char url[PLATMOD_URL_SIZE];
    uint8_t seen;  // reported in the current update pass

    sif_mutex* link_mutex;
    platmod_device_t* next;  // under link_mutex

    alignas(16) uint8_t tracker_storage[irvos::platmod::kTrackerStorageSize];
    tracker_t* tracker;  // lives in tracker_storage; under state_mutex

    // When the newest time-synchronisation reply arrived (also a rejected one), on the monotonic
    // clock so that a change of the system time does not hold back the next burst; 0: never.
    int64_t last_timesync_reply_us;  // processing thread only
    sif_thread* processing_thread;
    sif_event* processing_exit_event;

    // ---- Under state_mutex. ----
    sif_mutex* state_mutex;
    uint32_t firmware_state;  // fwupg_state_t
    uint8_t failed;
    uint8_t upgrading;
    uint8_t connected;
    uint8_t taken_up;
    uint8_t hold;
    uint8_t needs_tracker;  // answered only in bootloader mode; made after its upgrade
    uint32_t info_valid;
    platmod_device_info_t info;
    platmod_display_area_t display_area;
    uint32_t paused;
    uint32_t calibrating;
    uint32_t state_code;
    platmod_stream_t streams[PLATMOD_MAX_STREAMS];
    uint32_t stream_count;

    // Time synchronisation: the ring is the processing thread's; one slot always stays free.
    irvos::platmod::TimesyncSample timesync[irvos::platmod::kTimesyncSlots];
    uint32_t timesync_head;  // next slot to write
    uint32_t timesync_tail;  // oldest valid slot
    std::atomic<int64_t> clock_offset_us;  // added to every tracker time stamp

    // ---- Callbacks under callback_mutex. ----
    sif_mutex* callback_mutex;
    platmod_gaze_point_callback_t gaze_point_callback;
    void* gaze_point_context;
    one_euro_filter_t filters[4];  // left x, left y, right x, right y
    platmod_user_presence_callback_t user_presence_callback;
    void* user_presence_context;
    platmod_head_pose_callback_t head_pose_callback;
    void* head_pose_context;
    // A subscribe that has taken its stream's slot and is starting the stream: a second subscribe
    // meanwhile is answered as already subscribed.
    uint8_t gaze_point_pending;
    uint8_t user_presence_pending;
    uint8_t head_pose_pending;

    // ---- Images under image_mutex. ----
    sif_mutex* image_mutex;
    irvos::platmod::ImageSlot image_slots[2];
    uint32_t image_slot;  // the slot being written; changed by the head-pose thread only
    uint32_t camera_x_offset_mm;  // set when head pose is subscribed

    sif_thread* head_pose_thread;
    sif_event* image_event;
    sif_event* head_pose_exit_event;

    sif_context* os_context;  // the record's own: its four mutexes

    // Not logged again until the tracker is taken up: a creation failure while the tracker is not
    // in bootloader mode.
    uint8_t creation_failure_logged;
};

struct platmod_t {
    platmod_logging_t logging;
    platmod_clock_t clock;
    platmod_device_callback_t device_callback;
    void* device_callback_context;
    sif_context* os_context;
    sif_thread* update_thread;
    sif_event* exit_event;
    fwupg_t* firmware;
    sif_mutex* list_mutex;
    platmod_device_t* head;  // under list_mutex
};

namespace irvos::platmod {

// ---- device_record.cpp ----
// A zeroed record for `url` (cut to 255 characters) with its OS context and its four mutexes, or
// null (logged) when any of them cannot be made: a record without its locks is never used.
platmod_device_t* new_device_record(platmod_t* module, const char* url, const RecordPools& pools = {});
// Releases the record's mutexes, its OS context and its memory (its tracker is destroyed first).
void free_device_record(platmod_device_t* record);
platmod_device_t* first_device(platmod_t* module);
platmod_device_t* next_device(platmod_device_t* record);
void append_device(platmod_t* module, platmod_device_t* record);
// The record whose URL equals `url` exactly; null when none.
platmod_device_t* find_device(platmod_t* module, const char* url);

// ---- update_pass.cpp ----
int platmod_morv_update_thread_proc(sif_thread* thread, const char* name, void* module);
void update_devices(platmod_t* module);
void device_url_receiver(const char* url, void* module);

// ---- device_take_up.cpp ----
void device_plugged_in(platmod_t* module, platmod_device_t* record);
tracker_error_t on_connected(tracker_t* tracker, void* record);
bool start_threads(platmod_t* module, platmod_device_t* record);
// The configuration every tracker of a record is made with.
tracker_config_t tracker_config_for(platmod_device_t* record);
tracker_custom_log_t tracker_log_for(platmod_t* module);

// ---- device_lifecycle.cpp ----
void reconnect_device(platmod_t* module, platmod_device_t* record);
void device_cleanup_connection(platmod_device_t* record);
void device_unplugged_internal(platmod_device_t* record);
void device_unplugged(platmod_t* module, platmod_device_t* record);
void fwstate_callback(const char* url, fwupg_state_t state, void* module);

// ---- device_processing.cpp: the processing thread, gaze and presence ----
int tracker_processing_func(sif_thread* thread, const char* name, void* record);
int receive_gaze_data(void* record, const tracker_gaze_data_t* data);
int receive_presence_data(void* record, const tracker_presence_data_t* data);
// ---- time_sync.cpp ----
int receive_timesync_data(void* record, tracker_timesync_t* data);
// ---- image_receiver.cpp ----
int receive_image(void* record, const tracker_image_t* image, const void* pixels);
// ---- notification_receiver.cpp ----
int receive_notification(void* record, const tracker_notification_t* notification);
// ---- head_pose_thread.cpp ----
int head_pose_processing_func(sif_thread* thread, const char* name, void* record);
// The camera's x offset in millimetres for a tracker of this serial number.
uint32_t camera_x_offset_for(const char* serial_number);

// Clears the connected flag under the state lock.
void mark_disconnected(platmod_device_t* record);

}  // namespace irvos::platmod
