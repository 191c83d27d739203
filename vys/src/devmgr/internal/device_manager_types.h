// The device manager's records and the operations its parts share.
//
// Locks and what they guard (no step holds two of them at once, except that linking a new
// record takes the device-list lock before that record's device lock):
//   devmgr_t::list_lock             the head of the device list
//   devmgr_t::event_lock            the device event ring and the waiting replay targets
//   devmgr_t::list_subscriber_lock  the device-list-change subscriber table
//   devmgr_t::log_lock              read of the log pair by the modules' log callback
//   devmgr_device_t::device_lock    module device, readiness, information, streams, next link
//   devmgr_device_t::data_lock      the three sample rings
//   devmgr_device_t::subscriber_lock the three stream subscriber tables
// Module callbacks take only the event lock or one record's data lock, never a device lock: the
// manager holds a record's device lock while it calls the module's subscribe and unsubscribe
// (also when its processing thread starts streams again), and the module may deliver samples
// inside those calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "modules/sif/sif.h"
#include "vys/modules/platmod_spec/platform_module.h"
#include "vys/src/devmgr/device_manager.h"
#include "vys/src/devmgr/internal/ring.h"
#include "vys/src/devmgr/internal/subscriber_table.h"

struct devmgr_device_t;

namespace irvos::vys {

inline constexpr size_t kEventSlots = 16;
inline constexpr size_t kReplayTargets = 16;
inline constexpr size_t kGazeSlots = 64;
inline constexpr size_t kPresenceSlots = 16;
inline constexpr size_t kHeadPoseSlots = 64;
inline constexpr uint32_t kMaxReadiness = 7;
inline constexpr uint32_t kUnsupportedStream = 0xFFFFFFFFu;
inline constexpr uint32_t kFirstUnknownStream = 5;
inline constexpr uint32_t kProcessingWaitUs = 100'000;

// One queued device change of a module.
struct devmgr_device_event_t {
    platform_module_t* module;
    platform_module_device_t* device;
    platmod_device_change_t change;
};

// The callbacks of new device-list subscribers that wait to hear "added" for every connected
// device. They wait apart from the event ring, so that subscribers coming and going never push
// a real change out of it, and each callback waits once however often it subscribed meanwhile.
class ReplayTargets {
public:
    // False when the table is full (then nothing changed).
    bool add(devmgr_device_list_change_callback_t target) {
        for (size_t i = 0; i < count_; ++i) {
            if (targets_[i] == target) return true;
        }
        if (count_ == targets_.size()) return false;
        targets_[count_++] = target;
        return true;
    }
    // Copies the waiting targets into `out` and forgets them; their number.
    size_t take(std::array<devmgr_device_list_change_callback_t, kReplayTargets>& out) {
        const size_t count = count_;
        for (size_t i = 0; i < count; ++i) out[i] = targets_[i];
        count_ = 0;
        return count;
    }

private:
    std::array<devmgr_device_list_change_callback_t, kReplayTargets> targets_{};
    size_t count_ = 0;
};

struct devmgr_presence_sample_t {
    uint32_t status;
    int64_t timestamp_us;
};

// One stream of a device as the module serves it. The module keeps its subscriptions while it
// reconnects a tracker (it reports that as CHANGED), but a start it refused meanwhile leaves
// subscribers without a module stream; the manager starts those when the tracker is back, and
// must not ask for a stream that runs already (the module refuses a second subscription).
struct StreamState {
    // The stream's table has subscribers: written with the table, under the subscriber lock, and
    // read under the device lock alone, so that the decision to start or stop the module stream
    // is taken in the same step as the module call.
    std::atomic<bool> wanted{false};
    // The module subscription was made and has not ended since (device lock).
    bool running = false;
};

struct callback_context_t {
    devmgr_t* devmgr;
    devmgr_device_t* device;
};

using EventRing = Ring<devmgr_device_event_t, kEventSlots>;
using GazeRing = Ring<devmgr_gaze_point_sample_t, kGazeSlots>;
using PresenceRing = Ring<devmgr_presence_sample_t, kPresenceSlots>;
using HeadPoseRing = Ring<devmgr_head_pose_sample_t, kHeadPoseSlots>;

}  // namespace irvos::vys

struct devmgr_device_t {
    irvos::vys::platform_module_t* module;                // the module that first reported it
    irvos::vys::platform_module_device_t* module_device;  // device lock; null while removed
    char url[PLATMOD_URL_SIZE];                           // the key; fixed once linked
    sif_context* sif;
    sif_mutex* device_lock;
    sif_mutex* data_lock;
    sif_mutex* subscriber_lock;
    devmgr_device_t* next;  // device lock
    // Device lock:
    uint32_t readiness;
    uint32_t info_valid;
    platmod_device_info_t info;
    uint32_t streams_valid;
    uint32_t streams[PLATMOD_MAX_STREAMS];
    uint32_t stream_count;

    irvos::vys::StreamState gaze_stream;       // running: device lock
    irvos::vys::StreamState presence_stream;
    irvos::vys::StreamState head_pose_stream;

    irvos::vys::callback_context_t callback_context;
    // Subscriber lock:
    irvos::vys::SubscriberTable<devmgr_gaze_point_callback_t> gaze_subscribers;
    irvos::vys::SubscriberTable<devmgr_user_presence_callback_t> presence_subscribers;
    irvos::vys::SubscriberTable<devmgr_head_pose_callback_t> head_pose_subscribers;
    // The processing thread's own copies:
    irvos::vys::SubscriberTable<devmgr_gaze_point_callback_t> gaze_copy;
    irvos::vys::SubscriberTable<devmgr_user_presence_callback_t> presence_copy;
    irvos::vys::SubscriberTable<devmgr_head_pose_callback_t> head_pose_copy;
    // Data lock:
    irvos::vys::GazeRing gaze_ring;
    irvos::vys::PresenceRing presence_ring;
    irvos::vys::HeadPoseRing head_pose_ring;
};

struct devmgr_t {
    vys_custom_log_t log;
    sif_context* sif;
    sif_mutex* list_lock;
    sif_mutex* event_lock;
    sif_mutex* list_subscriber_lock;
    sif_mutex* log_lock;
    sif_event* data_event;
    sif_event* exit_event;
    sif_thread* thread;
    const char* platform_modules_path;  // the caller's
    uint8_t fw_upgrade_allowed;
    std::vector<irvos::vys::platform_module_t*> modules;
    irvos::vys::SubscriberTable<devmgr_device_list_change_callback_t> list_subscribers;  // list-subscriber lock
    irvos::vys::SubscriberTable<devmgr_device_list_change_callback_t> list_subscriber_copy;  // processing thread
    irvos::vys::EventRing events;             // event lock
    irvos::vys::ReplayTargets replay_targets;  // event lock
    std::array<irvos::vys::devmgr_device_event_t, irvos::vys::EventRing::kCapacity> event_copy;  // processing thread
    std::array<devmgr_device_list_change_callback_t, irvos::vys::kReplayTargets> replay_copy;   // processing thread
    devmgr_device_t* devices;  // list lock; newest first
};

namespace irvos::vys {

// Records (device_records.cpp).
devmgr_device_t* find_device(devmgr_t* devmgr, const char* url);
void update_device_data(devmgr_t* devmgr, devmgr_device_t* device, const platmod_device_change_t& change);
void add_device(devmgr_t* devmgr, const devmgr_device_event_t& event);
void reset_device(devmgr_t* devmgr, const devmgr_device_event_t& event);
void update_device_readiness(devmgr_t* devmgr, const devmgr_device_event_t& event);
void restart_after_reconnect(devmgr_t* devmgr, devmgr_device_t* device, const devmgr_device_event_t& event);
void start_waiting_streams(devmgr_t* devmgr, devmgr_device_t* device, const char* function);
void destroy_device(devmgr_device_t* device);
bool device_connected(devmgr_device_t* device);

// Streams (device_subscriptions.cpp).
void gaze_point_callback(const platmod_gaze_point_t* gaze_point, void* context);
void user_presence_callback(uint32_t status, int64_t timestamp_us, void* context);
void head_pose_callback(const platmod_head_pose_t* head_pose, void* context);
void dispatch_device_data(devmgr_t* devmgr, devmgr_device_t* device);

// The processing thread (processing_thread.cpp).
int devmgr_processing_thread_proc(sif_thread* thread, const char* name, void* devmgr);

// Callbacks given to every module (device_manager.cpp).
void device_callback(platform_module_t* module, platform_module_device_t* device, const platmod_device_change_t* change,
                     void* devmgr);
void platmod_log_callback(platmod_log_level_t level, const char* text, void* devmgr);
int64_t devmgr_system_clock(void* sif_context);

inline uint32_t clamped_readiness(uint32_t readiness) { return readiness > kMaxReadiness ? kMaxReadiness : readiness; }

}  // namespace irvos::vys
