// Starting and stopping the research layer: its API context of the client runtime, its modules in
// their order, the execution thread and the tracker search.
#include "research/internal/library.h"

#include <atomic>
#include <mutex>

#include "research/internal/boundary.h"
#include "research/internal/callback_threads.h"
#include "research/internal/clock.h"
#include "research/internal/execution.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/search.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/qalvo.h"

namespace {

constinit std::mutex start_stop_mutex;  // one start or stop at a time
constinit std::atomic<bool> started{false};
constinit std::atomic<irvos_api_t*> api{nullptr};
constinit std::atomic<int64_t> start_time_ms{0};

struct Step {
    void (*initialize)();
    void (*terminate)();
};

void internal_part_initialize() { (void)qalvo_internal_initialize(); }

// The modules in their start order; the stop runs them in the same order.
constexpr Step kSteps[] = {
    {gaze_data_stream_initialize, gaze_data_stream_terminate},
    {hmd_gaze_data_stream_initialize, hmd_gaze_data_stream_terminate},
    {time_synchronization_data_stream_initialize, time_synchronization_data_stream_terminate},
    {external_signal_stream_initialize, external_signal_stream_terminate},
    {notification_stream_initialize, notification_stream_terminate},
    {eye_image_stream_initialize, eye_image_stream_terminate},
    {time_synchronization_initialize, time_synchronization_terminate},
    {internal_part_initialize, qalvo_internal_terminate},
    {stream_pump_initialize, stream_pump_terminate},
    {diagnostics_initialize, diagnostics_terminate},
    {subscription_initialize, subscription_terminate},
};

}  // namespace

// A stop under way counts as stopped: calls made meanwhile (from callbacks, or other threads)
// answer 16 rather than reaching trackers that are going.
bool library_is_started() { return started.load() && !library_stop_in_progress(); }

irvos_api_t* library_api() { return api.load(); }

int64_t library_start_time_ms() { return start_time_ms.load(); }

extern "C" {

IrvosResearchStatus qalvo_initialize(void) {
    return at_boundary([&]() -> IrvosResearchStatus {
        const std::lock_guard lock(start_stop_mutex);
        if (started.load()) {
            return QALVO_STATUS_ALREADY_INITIALIZED;
        }
        irvos_api_t* made = nullptr;
        const irvos_error_t created = irvos_api_create(&made, nullptr, &custom_log);
        api.store(created == IRVOS_ERROR_NO_ERROR ? made : nullptr);
        for (const Step& step : kSteps) {
            step.initialize();
        }
        eyetrackerbrowser_initialize();
        start_time_ms.store(get_time_ms());
        started.store(true);
        // The library runs even without an API context: every device call then fails.
        return convert_vy_error_code(created);
    });
}

IrvosResearchStatus qalvo_terminate(void) {
    return at_boundary([&]() -> IrvosResearchStatus {
        std::unique_lock lock(start_stop_mutex, std::defer_lock);
        if (current_callback_thread() == nullptr) {
            lock.lock();
        } else {
            // From a callback (a program that calls exit() there): a stop already under way on another
            // thread waits for this one, so this one does not wait for it.
            while (!lock.try_lock()) {
                if (library_stop_in_progress()) {
                    return QALVO_STATUS_INVALID_OPERATION;
                }
                sleep_ms(1);
            }
        }
        if (!started.load()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        // The stop never waits for the thread it runs on, nor for a thread that waits for it.
        library_stop_begins();
        struct StopEnds {
            ~StopEnds() { library_stop_ends(); }
        } stop_ends;
        eyetrackerbrowser_terminate();
        // The subscriptions go first: a delivery compares their trackers' addresses, and the trackers
        // are about to go.
        clear_stream_error_callbacks();
        eyetrackercache_clear();
        // The API context goes last: the pumps and the execution thread read its clock to the end
        // of what they deliver (a pump being ended hands its notification to the execution thread).
        // Clearing the cache ended every pump (each tracker's destruction ends its own); the steps
        // then drain the execution thread (the internal part).
        for (const Step& step : kSteps) {
            step.terminate();
        }
        const irvos_error_t destroyed = irvos_api_destroy(api.exchange(nullptr));
        started.store(false);
        return convert_vy_error_code(destroyed);
    });
}

IrvosResearchStatus qalvo_get_system_time_stamp(int64_t* time_stamp_us) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (!started.load()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        if (time_stamp_us == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        return convert_vy_error_code(irvos_system_clock(api.load(), time_stamp_us));
    });
}

}  // extern "C"
