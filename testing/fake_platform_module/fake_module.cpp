// The test platform module: devices and their subscriptions in memory, driven by the test.
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__.
// The check is nested because a preprocessor without __has_feature could not parse both conditions
// on one line.
#define IRVOS_FAKE_PLATMOD_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IRVOS_FAKE_PLATMOD_LSAN 1
#endif
#if IRVOS_FAKE_PLATMOD_LSAN
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <vector>

#include "testing/fake_platform_module/fake_platform_module.h"

#ifndef FAKE_PLATMOD_API_VERSION
// A build can set another value to get a module that reports a different API version.
#define FAKE_PLATMOD_API_VERSION 1u
#endif

// A handle of which only the address counts; the module's data is in State.
struct platmod_t {
    int unused;
};

// One device as the engine's handle to it. A null callback means that the stream is not
// subscribed, and a context has meaning only beside a callback that is set.
struct platmod_device_t {
    std::string url;
    platmod_gaze_point_callback_t gaze = nullptr;
    void* gaze_context = nullptr;
    platmod_user_presence_callback_t presence = nullptr;
    void* presence_context = nullptr;
    platmod_head_pose_callback_t head_pose = nullptr;
    void* head_pose_context = nullptr;
    // Indexed by platmod_stream_t, like State::fail_subscribe; both have room for stream values 0
    // to 2.
    fake_platmod_stream_counts_t counts[3] = {};
};

namespace {

// The members are read and written under `mutex`, which is not recursive. Callbacks into the
// engine are therefore copied out under the lock and called after it is released, since they may
// call straight back into the module.
struct State {
    std::mutex mutex;
    platmod_t context{};
    bool created = false;
    platmod_device_callback_t device_callback = nullptr;
    void* device_callback_context = nullptr;
    platmod_logging_t logging{};
    platmod_clock_t clock{};
    uint32_t fw_upgrade_allowed = 0;
    std::deque<platmod_device_t> devices;  // addresses stay put
    // Changes queued by the test, reported in order by the next platmod_create that succeeds.
    std::vector<platmod_device_change_t> on_create;
    // This error and those below are used up by the call they fail, which sets them back to no
    // error.
    platmod_error_t fail_create = PLATMOD_ERROR_NO_ERROR;
    platmod_error_t fail_subscribe[3] = {};
    uint32_t device_calls = 0;
};

// The engine has no orderly stop: its threads may still call the module while the process runs
// its exit handlers, so the state is made once and never destroyed. It lives on the heap, where the
// leak checker is told to keep it as a root: a test may unload the module, and static storage
// would go with it, leaving the state's own allocations unreachable.
State& state() {
    // The initializer of a local static runs once, even when several threads arrive here first
    // together.
    static State* const instance = [] {
        auto* made = new State();
#if IRVOS_FAKE_PLATMOD_LSAN
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *instance;
}

// The device of the URL, made when `make` is set; null otherwise. Called under the state lock.
platmod_device_t* device_of(const char* url, bool make) {
    for (platmod_device_t& device : state().devices) {
        if (device.url == url) return &device;
    }
    if (!make) return nullptr;
    // Growing a deque at its end leaves existing elements where they are, so device pointers
    // already given to the engine stay valid.
    state().devices.emplace_back();
    state().devices.back().url = url;
    return &state().devices.back();
}

// One body for three streams: the member pointers choose which callback and context of the device
// to fill. An armed failure is looked at before the slot, so it is returned and used up even when
// the stream is already subscribed.
template <typename Callback>
platmod_error_t subscribe(platmod_device_t* device, platmod_stream_t stream, Callback callback, void* context,
                          Callback platmod_device_t::*slot, void* platmod_device_t::*context_slot) {
    if (device == nullptr || callback == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (const platmod_error_t error = state().fail_subscribe[stream]) {
        state().fail_subscribe[stream] = PLATMOD_ERROR_NO_ERROR;
        return error;
    }
    if (device->*slot != nullptr) return PLATMOD_ERROR_ALREADY_SUBSCRIBED;
    device->*slot = callback;
    device->*context_slot = context;
    // Only subscriptions that succeed are counted. Subscribe, unsubscribe and subscribe again
    // gives subscribes 2, unsubscribes 1 and subscribed 1.
    ++device->counts[stream].subscribes;
    device->counts[stream].subscribed = 1;
    return PLATMOD_ERROR_NO_ERROR;
}

// Clearing the callback is enough to end the subscription; the old context stays but is not used
// without it. After a removal has emptied the slot, this returns PLATMOD_ERROR_NOT_SUBSCRIBED and
// counts nothing.
template <typename Callback>
platmod_error_t unsubscribe(platmod_device_t* device, platmod_stream_t stream, Callback platmod_device_t::*slot) {
    if (device == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (device->*slot == nullptr) return PLATMOD_ERROR_NOT_SUBSCRIBED;
    device->*slot = nullptr;
    ++device->counts[stream].unsubscribes;
    device->counts[stream].subscribed = 0;
    return PLATMOD_ERROR_NO_ERROR;
}

// Stands behind the entry points the fake does not implement. The call is counted even for a null
// device, so a test can tell whether the engine tried one at all.
platmod_error_t count_device_call(platmod_device_t* device) {
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().device_calls;
    return device == nullptr ? PLATMOD_ERROR_INVALID_PARAMETER : PLATMOD_ERROR_NOT_SUPPORTED;
}

// Updates the device first and tells the engine second. Any kind of change, a removal included,
// makes the device when its URL is new. With no module created the device is still recorded, but
// nobody is told.
void report(const platmod_device_change_t& change) {
    platmod_device_t* device = nullptr;
    platmod_device_callback_t callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        device = device_of(change.url, true);
        // A removal ends the subscriptions without counting them as unsubscribes. The entry itself
        // stays, so the engine's pointer remains valid, the totals can still be read, and a later
        // change for the same URL finds the same device.
        if (change.kind == PLATMOD_DEVICE_REMOVED) {
            for (fake_platmod_stream_counts_t& counts : device->counts) counts.subscribed = 0;
            device->gaze = nullptr;
            device->presence = nullptr;
            device->head_pose = nullptr;
        }
        callback = state().device_callback;
        context = state().device_callback_context;
    }
    // Called without the lock, because the engine may subscribe to the device from inside this
    // callback and subscribe() takes the same mutex.
    if (callback != nullptr) callback(&state().context, device, &change, context);
}

}  // namespace

extern "C" {

uint32_t platmod_get_api_version(void) { return FAKE_PLATMOD_API_VERSION; }

// An armed failure returns before anything is stored, so the queued changes wait for the next
// attempt. Otherwise the engine's callbacks are stored first and the queued changes reported after
// that, which means that the device callback can run before this function returns and before `out`
// is written.
platmod_error_t platmod_create(const char* /*library_path*/, platmod_device_callback_t device_callback,
                               void* device_callback_context, uint32_t fw_upgrade_allowed, platmod_logging_t logging,
                               platmod_clock_t clock, platmod_t** out) {
    if (out == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::vector<platmod_device_change_t> on_create;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (const platmod_error_t error = state().fail_create) {
            state().fail_create = PLATMOD_ERROR_NO_ERROR;
            return error;
        }
        state().created = true;
        state().device_callback = device_callback;
        state().device_callback_context = device_callback_context;
        state().fw_upgrade_allowed = fw_upgrade_allowed;
        state().logging = logging;
        state().clock = clock;
        // Swapping empties the queue, so a second create does not report the same changes again.
        on_create.swap(state().on_create);
    }
    // Outside the lock, since report() takes it itself.
    for (const platmod_device_change_t& change : on_create) report(change);
    *out = &state().context;
    return PLATMOD_ERROR_NO_ERROR;
}

// Clearing the devices ends the life of every platmod_device_t the engine was given, and their
// counts read as zero afterwards. Later reports and log calls reach no one. The clock, the call
// counter, the queued changes and any armed failures are left as they are.
platmod_error_t platmod_destroy(platmod_t* module) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().created = false;
    state().device_callback = nullptr;
    state().logging = {};
    state().devices.clear();
    return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_set_fw_upgrade_allowed(platmod_t* module, uint32_t value) {
    if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fw_upgrade_allowed = value;
    return PLATMOD_ERROR_NO_ERROR;
}

// Nothing is written to the area; the caller gets PLATMOD_ERROR_NOT_SUPPORTED, or
// PLATMOD_ERROR_INVALID_PARAMETER for a null device.
platmod_error_t platmod_get_display_area(platmod_device_t* device, platmod_display_area_t*) {
    return count_device_call(device);
}
platmod_error_t platmod_set_display_area(platmod_device_t* device, const platmod_display_area_t*) {
    return count_device_call(device);
}
platmod_error_t platmod_calibration_retrieve(platmod_device_t* device, platmod_calibration_receiver_t, void*) {
    return count_device_call(device);
}
platmod_error_t platmod_calibration_apply(platmod_device_t* device, const void*, size_t) {
    return count_device_call(device);
}

platmod_error_t platmod_gaze_point_subscribe(platmod_device_t* device, platmod_gaze_point_callback_t callback,
                                             void* context) {
    return subscribe(device, PLATMOD_STREAM_GAZE_POINT, callback, context, &platmod_device_t::gaze,
                     &platmod_device_t::gaze_context);
}
platmod_error_t platmod_gaze_point_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, PLATMOD_STREAM_GAZE_POINT, &platmod_device_t::gaze);
}
platmod_error_t platmod_user_presence_subscribe(platmod_device_t* device, platmod_user_presence_callback_t callback,
                                                void* context) {
    return subscribe(device, PLATMOD_STREAM_USER_PRESENCE, callback, context, &platmod_device_t::presence,
                     &platmod_device_t::presence_context);
}
platmod_error_t platmod_user_presence_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, PLATMOD_STREAM_USER_PRESENCE, &platmod_device_t::presence);
}
platmod_error_t platmod_head_pose_subscribe(platmod_device_t* device, platmod_head_pose_callback_t callback,
                                            void* context) {
    return subscribe(device, PLATMOD_STREAM_HEAD_POSE, callback, context, &platmod_device_t::head_pose,
                     &platmod_device_t::head_pose_context);
}
platmod_error_t platmod_head_pose_unsubscribe(platmod_device_t* device) {
    return unsubscribe(device, PLATMOD_STREAM_HEAD_POSE, &platmod_device_t::head_pose);
}
// Second-version head pose has no slot in platmod_device_t, so it counts as a device call and does
// not show in the stream counts.
platmod_error_t platmod_head_pose2_subscribe(platmod_device_t* device, platmod_head_pose2_callback_t, void*) {
    return count_device_call(device);
}
platmod_error_t platmod_wearable_unsubscribe(platmod_device_t* device) { return count_device_call(device); }

#ifndef FAKE_PLATMOD_INCOMPLETE
// A build with FAKE_PLATMOD_INCOMPLETE lacks this function and the next, while their counterparts
// above remain. That gives a module whose set of functions has gaps.
platmod_error_t platmod_head_pose2_unsubscribe(platmod_device_t* device) { return count_device_call(device); }
platmod_error_t platmod_wearable_subscribe(platmod_device_t* device, platmod_wearable_callback_t, void*) {
    return count_device_call(device);
}
#endif

// The engine's device callback runs on the caller's thread and has returned when this does.
void fake_platmod_report(const platmod_device_change_t* change) {
    if (change != nullptr) report(*change);
}

void fake_platmod_report_on_create(const platmod_device_change_t* change) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (change != nullptr) state().on_create.push_back(*change);
}

// Stays armed until the next platmod_create takes it. Passing PLATMOD_ERROR_NO_ERROR disarms it.
void fake_platmod_fail_create(platmod_error_t error) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fail_create = error;
}

// Each stream holds one error, so a second call before the next subscribe replaces the first.
// Streams outside the array are ignored.
void fake_platmod_fail_next_subscribe(platmod_stream_t stream, platmod_error_t error) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (stream < 3) state().fail_subscribe[stream] = error;
}

// Returns 1 when a subscriber was called and 0 when the URL is unknown or its gaze stream has no
// subscriber. Looking up an unknown URL does not make a device. The callback runs on the caller's
// thread, after the lock is released.
int fake_platmod_gaze(const char* url, const platmod_gaze_point_t* point) {
    platmod_gaze_point_callback_t callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (platmod_device_t* device = device_of(url, false)) {
            callback = device->gaze;
            context = device->gaze_context;
        }
    }
    if (callback == nullptr) return 0;
    callback(point, context);
    return 1;
}

// Works as fake_platmod_gaze does, but hands over the status and timestamp by value.
int fake_platmod_presence(const char* url, uint32_t status, int64_t timestamp_us) {
    platmod_user_presence_callback_t callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (platmod_device_t* device = device_of(url, false)) {
            callback = device->presence;
            context = device->presence_context;
        }
    }
    if (callback == nullptr) return 0;
    callback(status, timestamp_us, context);
    return 1;
}

// The same lookup and return values, for the head pose slot.
int fake_platmod_head_pose(const char* url, const platmod_head_pose_t* pose) {
    platmod_head_pose_callback_t callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (platmod_device_t* device = device_of(url, false)) {
            callback = device->head_pose;
            context = device->head_pose_context;
        }
    }
    if (callback == nullptr) return 0;
    callback(pose, context);
    return 1;
}

// Returns a copy, all zero for an unknown URL or a stream outside the array. Counts outlive a
// removal of the device but not platmod_destroy.
fake_platmod_stream_counts_t fake_platmod_counts(const char* url, platmod_stream_t stream) {
    std::lock_guard<std::mutex> lock(state().mutex);
    const platmod_device_t* device = device_of(url, false);
    return device != nullptr && stream < 3 ? device->counts[stream] : fake_platmod_stream_counts_t{};
}

uint32_t fake_platmod_device_calls(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().device_calls;
}

// The logging pair is copied so that the engine's log function runs without the lock. Before a
// create and after a destroy there is no function, and the text is dropped.
void fake_platmod_log(platmod_log_level_t level, const char* text) {
    platmod_logging_t logging;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        logging = state().logging;
    }
    if (logging.log_func != nullptr) logging.log_func(level, text, logging.log_context);
}

// Asks the clock the engine passed to platmod_create, again without the lock; -1 when there is
// none.
int64_t fake_platmod_clock(void) {
    platmod_clock_t clock;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        clock = state().clock;
    }
    return clock.clock_func != nullptr ? clock.clock_func(clock.clock_context) : -1;
}

// -1 says that no module is created. The wider signed type keeps that apart from every uint32_t
// value, 0 and 4294967295 included.
int64_t fake_platmod_fw_upgrade_allowed(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().created ? static_cast<int64_t>(state().fw_upgrade_allowed) : -1;
}

}  // extern "C"
