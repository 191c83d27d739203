// The device block: everything the client runtime keeps for one tracker. It owns the tracker
// object (built in its own area), four locks, the receivers that the tracker hands its data to,
// one ring per kind of data, the callback slots, the caches read at every connection, the clock
// offset and the gaze filters. The caller's thread drives it (docs/client-runtime.md); it owns
// no thread.
//
// Lock order, where two are held at once:
//     API lock  ->  subscription lock  ->  buffer lock
//     API lock  ->  status lock        ->  buffer lock
//     subscription lock -> status lock (delivery copies the view matrix before the buffer lock)
// The tracker's own lock is taken under the API lock by every request, and the receivers take
// the buffer lock (the notification receiver the status lock) while the tracker holds its lock.
// irvos_wait_for_callbacks, irvos_device_process_callbacks and irvos_device_destroy take no API
// lock; the tracker's lock serialises their tracker traffic with the entry points that do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"
#include "modules/tracker/tracker.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_streams.h"
#include "src/core/api_context.h"
#include "src/core/one_euro_filter.h"
#include "src/core/ring.h"
#include "src/core/services.h"

// Public records of the families that deliver from the gaze, sync-port, wearable, image and
// custom rings; declared here so that their callback slots carry their exact types.
typedef struct irvos_gaze_data_t irvos_gaze_data_t;
typedef struct irvos_gaze_raw_t irvos_gaze_raw_t;
typedef struct irvos_foveated_rendering_gaze_point_t irvos_foveated_rendering_gaze_point_t;
typedef struct irvos_wearable_data_t irvos_wearable_data_t;
typedef struct irvos_image_t irvos_image_t;
typedef struct irvos_clean_ir_image_t irvos_clean_ir_image_t;
typedef struct irvos_diagnostics_image_t irvos_diagnostics_image_t;

namespace irvos::core {

using GazeDataCallback = void (*)(const irvos_gaze_data_t*, void*);
// (signal value, tracker time stamp, system time stamp, user data)
using DigitalSyncportCallback = void (*)(uint32_t, int64_t, int64_t, void*);
using WearableCallback = void (*)(const irvos_wearable_data_t*, void*);
using ImageCallback = void (*)(const irvos_image_t*, void*);
using CleanIrCallback = void (*)(const irvos_clean_ir_image_t*, void*);
using GazeRawCallback = void (*)(const irvos_gaze_raw_t*, void*);
using DiagnosticsImageCallback = void (*)(const irvos_diagnostics_image_t*, void*);
using FoveatedGazePointCallback = void (*)(const irvos_foveated_rendering_gaze_point_t*, void*);
// (data, byte count, user data)
using CustomStreamCallback = void (*)(const void*, size_t, void*);

// One subscriber of one stream; a null callback means not subscribed. Both members are written
// under the subscription lock; the callback is atomic so that the receivers and the restart may
// test whether a stream has a subscriber without that lock.
template <typename Callback>
struct CallbackSlot {
    std::atomic<Callback> callback{nullptr};
    void* user_data = nullptr;

    bool subscribed() const { return callback.load(std::memory_order_relaxed) != nullptr; }
};

struct CallbackSlots {
    CallbackSlot<irvos_notification_callback_t> notifications;
    CallbackSlot<irvos_gaze_point_callback_t> gaze_point;
    CallbackSlot<irvos_gaze_origin_callback_t> gaze_origin;
    CallbackSlot<irvos_eye_position_normalized_callback_t> eye_position_normalized;
    CallbackSlot<irvos_user_presence_callback_t> user_presence;
    CallbackSlot<GazeDataCallback> gaze_data;
    CallbackSlot<DigitalSyncportCallback> digital_syncport;
    CallbackSlot<WearableCallback> wearable;
    CallbackSlot<ImageCallback> image;
    CallbackSlot<CleanIrCallback> clean_ir;
    CallbackSlot<irvos_head_pose_callback_t> head_pose;
    CallbackSlot<GazeRawCallback> gaze_raw;
    CallbackSlot<DiagnosticsImageCallback> diagnostics_image;
    CallbackSlot<FoveatedGazePointCallback> foveated_gaze_point;
    CallbackSlot<CustomStreamCallback> custom_stream;
};

// Ring sizes (slots; a ring holds one entry less).
inline constexpr int32_t kGazeSlots = 256;
inline constexpr int32_t kWearableSlots = 256;
inline constexpr int32_t kFrameSlots = 5;
inline constexpr int32_t kNotificationSlots = 256;
inline constexpr int32_t kPresenceSlots = 10;
inline constexpr int32_t kHeadPoseSlots = 256;
inline constexpr int32_t kSyncportSlots = 256;
inline constexpr int32_t kCustomSlots = 5;
inline constexpr int32_t kTimesyncSlots = 10;

inline constexpr int32_t kStreamListSize = 10;
#if defined(IRVOS_RESEARCH_BUILD)
// The research build adds the combined-gaze and face-type capabilities, and its itp tracker is
// larger.
inline constexpr int32_t kCapabilityCount = 7;
inline constexpr size_t kTrackerAreaSize = 65'536;
#else
inline constexpr int32_t kCapabilityCount = 5;
inline constexpr size_t kTrackerAreaSize = 50'000;
#endif
static_assert(TRACKER_ITP_BUFFER_SIZE <= kTrackerAreaSize && TRACKER_CUSTOM_BUFFER_SIZE <= kTrackerAreaSize,
              "every tracker the factory builds fits the device's tracker area");
inline constexpr size_t kUrlSize = 256;

// Where user presence comes from (decided at every connection).
enum PresenceSource : int32_t { kPresenceFromGaze = 0, kPresenceFromTracker = 1, kPresenceNone = 2 };
// Where sync-port events come from (decided at every connection).
enum SyncportSource : int32_t { kSyncportFromGaze = 0, kSyncportFromTracker = 1, kSyncportNone = 2 };

// The source word of a sync-port event derived from the gaze stream.
inline constexpr uint32_t kGazeSyncportSource = 8;

struct PresenceEntry {
    int64_t timestamp_us;  // tracker clock
    uint32_t status;
};

struct HeadPoseEntry {
    int64_t timestamp_us;  // tracker clock
    uint32_t position_validity;
    float position[3];
    uint32_t rotation_validity[3];
    float rotation[3];
};

struct CustomEntry {
    void* buffer;  // from the API allocator; owned by the ring while pending
    size_t size;
};

// A ring of image-like frames: the headers in the ring, the pixel data of slot i at i * size
// in one area of kFrameSlots * size bytes, replaced when a frame of another size arrives.
template <typename Header>
struct FrameRing {
    Ring<Header, kFrameSlots> headers;
    uint8_t* data = nullptr;  // null while no frame (or only empty frames) arrived
    uint64_t size = 0;        // bytes per slot
    bool size_known = false;
};

struct TimesyncEntry {
    int64_t request_us;   // system clock
    int64_t response_us;  // system clock
    int64_t round_trip_us;
    int64_t tracker_us;
    int64_t offset_us;  // system = tracker + offset
};

struct CapabilityCacheEntry {
    bool known = false;
    int32_t value = 0;
};

}  // namespace irvos::core

// The internal errors of the device core.
enum device_error_t : int32_t {
    DEVICE_ERROR_NO_ERROR = 0,
    DEVICE_ERROR_INTERNAL = 1,
    DEVICE_ERROR_INVALID_PARAMETER = 3,
    DEVICE_ERROR_CONNECTION_FAILED = 4,
    DEVICE_ERROR_BUFFER_TOO_SMALL = 5,
    DEVICE_ERROR_ALLOCATION_FAILED = 6,
    DEVICE_ERROR_OPERATION_FAILED = 7,
    DEVICE_ERROR_FIRMWARE_NO_RESPONSE = 8,
#if defined(IRVOS_RESEARCH_BUILD)
    DEVICE_ERROR_NOT_AVAILABLE = 9,  // the engine service is not there (its link at creation)
#endif
};

// "DEVICE_ERROR_..." for log lines.
const char* string_from_device_error(device_error_t error);

struct irvos_device_t {
    irvos_api_t* api = nullptr;

    alignas(16) unsigned char sif_region[SIF_CONTEXT_REGION_MEDIUM];  // 4 mutexes, 2 events
    sif_context* sif = nullptr;
    sif_mutex* buffer_lock = nullptr;        // rings, time-sync ring, clock offset (see the fields)
    sif_mutex* subscription_lock = nullptr;  // callback slots
    sif_mutex* api_lock = nullptr;           // serialises the entry points on this device
    sif_mutex* status_lock = nullptr;        // status, display area, view matrix, capabilities

    char url[irvos::core::kUrlSize] = {};

    // Set by the on-connected callback of the first connection; constructed in tracker_area.
    tracker_t* tracker = nullptr;
    alignas(16) unsigned char tracker_area[irvos::core::kTrackerAreaSize];

    // 1 while the engine-service connection is open. Every use of the engine-service client
    // (head pose through the engine, stream reports, service subscriptions, their transport in
    // the wait, the service reconnect, the close at destruction) waits behind it. The client
    // framework's build never opens that connection, so it stays 0; the research build sets it
    // at creation once services_init succeeded on `services` (open_service_link).
    uint8_t service_link_in_use = 0;
    services_context_t services;  // its own locks (src/core/services.h)

    // Decided by the restart (tracker lock held); read by the receivers and the entry points.
    std::atomic<int32_t> presence_source{irvos::core::kPresenceNone};
    std::atomic<int32_t> syncport_source{irvos::core::kSyncportNone};

    irvos::core::CallbackSlots slots;  // subscription lock

    // Buffer lock: the time-sync ring, the clock offset and the last time-sync stamp.
    irvos::core::Ring<irvos::core::TimesyncEntry, irvos::core::kTimesyncSlots> timesync;
    int64_t clock_offset_us = 0;  // system time = tracker time + offset
    int64_t last_timesync_us = 0;  // monotonic time of the last time-sync attempt; 0: none yet

    // Buffer lock: the data rings.
    irvos::core::Ring<tracker_gaze_data_t, irvos::core::kGazeSlots> gaze_ring;
    irvos::core::Ring<tracker_wearable_data_t, irvos::core::kWearableSlots> wearable_ring;
    irvos::core::FrameRing<tracker_image_t> image_ring;
    irvos::core::FrameRing<tracker_clean_ir_t> clean_ir_ring;
    irvos::core::Ring<tracker_notification_t, irvos::core::kNotificationSlots> notification_ring;
    irvos::core::Ring<irvos::core::PresenceEntry, irvos::core::kPresenceSlots> presence_ring;
    irvos::core::Ring<irvos::core::HeadPoseEntry, irvos::core::kHeadPoseSlots> head_pose_ring;
    irvos::core::FrameRing<tracker_diagnostics_image_t> diagnostics_ring;
    bool short_diagnostics_image_logged = false;  // pump thread: an incomplete image was logged
    // Processing passes that found the connection lost since the last connection, counted up to 2
    // (zeroed by the restart): a lost connection fails every pass until the device reconnects, and
    // only the first pass logs it.
    std::atomic<uint8_t> lost_passes{0};
    irvos::core::Ring<tracker_digital_syncport_data_t, irvos::core::kSyncportSlots> syncport_ring;
    irvos::core::Ring<irvos::core::CustomEntry, irvos::core::kCustomSlots> custom_ring;

    // API lock (and the restart, which runs under it or before the device is handed out).
    int32_t gaze_users = 0;           // subscriptions that need the tracker's gaze stream
    // The source that the user-presence and sync-port subscriptions started: their
    // unsubscriptions stop that one, whatever a reconnect decided meanwhile.
    int32_t presence_subscribed_source = irvos::core::kPresenceNone;
    int32_t syncport_subscribed_source = irvos::core::kSyncportNone;
    uint8_t calibration_started = 0;  // the calibration family's; cleared at every restart
    int32_t reconnect_attempts = 0;   // raised by each attempt, zeroed by each restart

    // Buffer lock: user presence as delivered and as derived from gaze.
    int32_t last_delivered_presence = 0;
    int32_t gaze_presence_state = 0;      // 0 at creation, -1 after a presence subscription
    int32_t gaze_presence_countdown = 0;  // gaze samples to skip before deriving presence
    bool gaze_syncport_known = false;
    uint32_t gaze_syncport_value = 0;

    // Status lock: the display area and what is derived from it.
    tracker_display_area_t display_area{};
    bool display_area_valid = false;
    float view_matrix[4][4] = {};  // row-major
    float tilt_angle = 0.0f;       // radians

    // Buffer lock (delivery): the steadied foveated point and the gaze-point filters (left x,
    // left y, right x, right y).
    float foveated_point[2] = {};
    one_euro_filter_t filters[4] = {};

    // API lock: the capability answers of this connection; the last one is the internal
    // capability's.
    irvos::core::CapabilityCacheEntry capability_cache[irvos::core::kCapabilityCount + 1];

    // Read at every connection by the restart; read under the API lock.
    tracker_device_info_t device_info{};
    int32_t stream_count = 0;  // as the tracker listed them; the first kStreamListSize are kept
    tracker_stream_type_t streams[irvos::core::kStreamListSize] = {};

    // Status lock (written by the restart under the API lock as well).
    bool capabilities_valid = false;
    tracker_capabilities_t capabilities{};

    // Read once at creation.
    tracker_device_properties_t properties{};
    bool properties_valid = false;

    // Status lock: read at every connection, kept current by notifications.
    tracker_device_status_t status{};
    bool status_valid = false;
};

// Creation and destruction; failures are logged under "device".
device_error_t device_create(irvos_api_t* api, irvos_device_t** out, const char* url);
#if defined(IRVOS_RESEARCH_BUILD)
// The last step of the research build's creation: the engine-service link, at its short connect
// time-out. A failure is logged (as DEVICE_ERROR_NOT_AVAILABLE, _CONNECTION_FAILED or _INTERNAL)
// and leaves the device without the link; it never fails the creation.
void open_service_link(irvos_device_t* device);
#endif
// The first steps of device_create, without the tracker: the zero-filled block with the API
// context, the URL (at most 255 characters, checked by the caller) and the locks.
device_error_t device_block_create(irvos_api_t* api, const char* url, irvos_device_t** out);
void device_destroy(irvos_device_t* device);

// Connection: the on-connected callbacks (first connection and every reconnection) and the
// reconnect itself.
tracker_error_t on_connected_init(tracker_t* tracker, void* device);
tracker_error_t restart_after_reconnect(tracker_t* tracker, void* device);
device_error_t reconnect(irvos_device_t* device);
void stream_type_enumeration(const tracker_stream_type_t* stream, void* device);

// The shared gaze stream: the first user starts it, the last one stops it. API lock held.
tracker_error_t increment_need_gaze(irvos_device_t* device);
tracker_error_t decrement_need_gaze(irvos_device_t* device);

// Frees every pending custom-stream buffer and empties that ring. Buffer lock held.
void free_custom_binary_buffer(irvos_device_t* device);
