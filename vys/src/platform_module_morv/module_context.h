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

// A take-up or reconnection of a record, run on the record's connector thread.
enum class AttemptKind : uint8_t {
    kTakeUp,     // tracker_create, then the firmware check (fwupg_device_plugged_in) of a tracker
                 // that is no simulator; when the create fails other than in on_connected, the
                 // upgrade-mode probe, and in upgrade mode the firmware check
    kReconnect,  // tracker_reconnect of the record's tracker
    kCreate,     // after an upgrade in bootloader mode: tracker_create, then tracker_reconnect
};

// What an attempt does and what came of it; written by the connector, read by the update pass
// once the attempt is done.
struct Attempt {
    AttemptKind kind;
    tracker_t* tracker;           // made (take-up, create) or reconnected
    tracker_error_t created;      // take-up, create
    tracker_error_t reconnected;  // reconnect, create
    bool upgrade_mode;            // take-up: the USB device service reports upgrade mode
    bool firmware_known;          // take-up: the firmware handler knows the tracker's generation
    int64_t took_us;              // how long the attempt ran (monotonic clock)
};

// The tracker streams behind the three subscriptions, as bits.
enum StreamBit : uint8_t {
    kGazeStream = 1,      // gaze point: the gaze stream
    kPresenceStream = 2,  // user presence: the presence stream
    kHeadPoseStream = 4,  // head pose: the image stream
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
    // The streams (StreamBit) that on_connected started again for the subscriptions standing at
    // that moment; written on the connector, read by the pass that finishes the attempt.
    uint8_t restarted_streams;
    // Set once the pass finishing a reconnection has settled which streams run on the new
    // connection (stop_streams_left_behind), cleared when a connection ends: from then on an
    // unsubscribe tells the tracker itself, also before the connection is reported.
    uint8_t streams_settled;

    // ---- Images under image_mutex. ----
    sif_mutex* image_mutex;
    irvos::platmod::ImageSlot image_slots[2];
    uint32_t image_slot;  // the slot being written; changed by the head-pose thread only
    uint32_t camera_x_offset_mm;  // set when head pose is subscribed

    sif_thread* head_pose_thread;
    sif_event* image_event;
    sif_event* head_pose_exit_event;

    sif_context* os_context;  // the record's own: its four mutexes, the connector and its event

    // ---- Connection attempts (connection_attempt.cpp): a take-up or reconnection runs on the
    // record's connector thread, so a tracker that accepts but never answers (each of its requests
    // waits 3 s) holds up nobody else. Only the update pass (and the first pass inside
    // platmod_create) starts and finishes them; the connector writes `attempt`, then sets
    // attempt_done. ----
    uint8_t attempt_running;  // started and not finished yet; the pass leaves the record alone
    std::atomic<uint8_t> attempt_done;
    irvos::platmod::Attempt attempt;
    sif_thread* connector;
    sif_event* attempt_event;  // signalled when an attempt ends
    // Failed attempts in a row that waited for the tracker are retried after growing pauses
    // (monotonic clock); one refused at once, and a tracker that disappears and comes back, are
    // tried at the next pass.
    int64_t retry_at_us;
    uint32_t retry_pause_ms;
    // The failure logged last, so that a tracker that keeps failing alike is logged once.
    tracker_error_t logged_failure;
    // Refused for want of threads: taken up again only once a tracker has gone since
    // (platmod_t::slots_freed moved past slots_freed_seen).
    uint8_t waiting_for_slot;
    uint32_t slots_freed_seen;
};

struct platmod_t {
    platmod_logging_t logging;
    platmod_clock_t clock;
    platmod_device_callback_t device_callback;
    void* device_callback_context;
    sif_context* os_context;
    sif_thread* update_thread;
    // Wakes the update thread: set by platmod_destroy together with `exiting`, and by every
    // connection attempt that ends, so that the pass finishing it comes at once. Connectors reach
    // it through `wake`, which is set once it exists and cleared before it goes.
    sif_event* exit_event;
    std::atomic<bool> exiting;
    std::atomic<sif_event*> wake;
    fwupg_t* firmware;
    sif_mutex* list_mutex;
    platmod_device_t* head;  // under list_mutex
    // Counts the removals of trackers: a tracker refused for want of threads waits for it to move.
    std::atomic<uint32_t> slots_freed;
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

// ---- connection_attempt.cpp ----
// Runs `kind` on the record's connector (on the calling thread when no thread can be made).
void start_attempt(platmod_t* module, platmod_device_t* record, AttemptKind kind, tracker_t* tracker);
// Finishes the record's attempt when it is done; false while it still runs.
bool finish_attempt_if_done(platmod_t* module, platmod_device_t* record);
// The first pass inside platmod_create: waits a little for the attempts it started and finishes
// those that are done, so that trackers present at creation are reported before it returns.
void finish_first_pass(platmod_t* module);
// Waits for a running attempt and drops what it made; for platmod_destroy.
void abandon_attempt(platmod_device_t* record);
// After a failed attempt: one that failed at once is made again at the next pass; after one that
// waited, the next not before a pause that doubles with every such failure in a row, from 1 s up
// to 30 s.
void retry_later(platmod_device_t* record);
bool retry_due(const platmod_device_t* record);
// A connected tracker, or one that went: the next attempt is made at once, the next failure logged.
void forget_failures(platmod_device_t* record);

// ---- device_take_up.cpp ----
// Starts the take-up of a record that was seen; finish_take_up completes it once it is done.
void device_plugged_in(platmod_t* module, platmod_device_t* record);
void finish_take_up(platmod_t* module, platmod_device_t* record, const Attempt& attempt);
tracker_error_t on_connected(tracker_t* tracker, void* record);
bool start_threads(platmod_t* module, platmod_device_t* record);
// Whether a record whose tracker reported this model is a simulator (no firmware check).
bool is_simulator_model(const char* model);
// Stops the streams that on_connected started for a subscription ended before the connection is
// reported (no subscribe can come in between: the record is not connected yet).
void stop_streams_left_behind(platmod_device_t* record);
// The configuration every tracker of a record is made with.
tracker_config_t tracker_config_for(platmod_device_t* record);
tracker_custom_log_t tracker_log_for(platmod_t* module);

// ---- device_lifecycle.cpp ----
// Starts a reconnection; finish_reconnect completes it once it is done.
void reconnect_device(platmod_t* module, platmod_device_t* record);
void finish_reconnect(platmod_t* module, platmod_device_t* record, const Attempt& attempt);
// Ends the device's threads and keeps its events, which hold its place among the five.
void stop_device_threads(platmod_device_t* record);
// Ends the device's threads and releases its events.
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
