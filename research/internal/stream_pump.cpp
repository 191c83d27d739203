// The stream pump: per tracker with subscriptions, a thread that waits for the client runtime's
// data and runs its callbacks, and with them every research stream callback of the tracker.
//
// The program's callbacks run after the client runtime's processing has returned, not inside it:
// the client runtime holds its delivery locks while its own callbacks run, and a tracker request on
// the task thread (a setting the program's callback asked for, a time synchronisation) takes them
// too. Inside, a program callback that waits for its tracker would wait for itself.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "research/internal/callback_threads.h"
#include "research/internal/eyetracker.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/subscriptions.h"
#include "research/internal/threads.h"

using irvos::research::NoDestructor;

namespace {

// Shared by the list and the thread: a thread the stop may not wait for (the stop runs on it)
// keeps its record until it ends.
struct PumpRecord {
    QalvoEyeTracker* eyetracker;
    irvos_device_t* device;
    std::atomic<bool> stop{false};
    irvos_threads_t* thread = nullptr;
    CallbackThread callback_thread;
    IrvosResearchStatus last_status = QALVO_STATUS_OK;  // the last failure reported; pump thread only
};

struct ThreadParameters {
    std::mutex mutex;
    std::list<std::shared_ptr<PumpRecord>> list;  // guarded by mutex
};
NoDestructor<ThreadParameters> thread_parameters;

// On a pump thread while the client runtime processes: the deliveries its callbacks left.
thread_local std::vector<std::function<void()>>* deferred = nullptr;

// A failure is reported when it differs from the last one of this pump. A pass that answers 0 does
// not count as a recovery: the client runtime also answers 0 when another thread holds the tracker
// (a time synchronisation on a dead connection), which would report one lasting failure again and
// again. A recovered connection is a new device, and with it a new pump.
void if_new_error_report(PumpRecord* pump, irvos_error_t result, const char* message) {
    const IrvosResearchStatus status = convert_vy_error_code(result);
    if (status == QALVO_STATUS_OK || status == pump->last_status) {
        return;
    }
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Error in stream pump for eye tracker %s (%s) Error: %s Message: %s",
                eyetracker_get_address(pump->eyetracker).c_str(), eyetracker_get_serial_number(pump->eyetracker).c_str(),
                convert_status_to_string(status), message);
    report_stream_error(pump->eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP, message);
    pump->last_status = status;
}

void stream_pump(void* argument) {
    const std::unique_ptr<std::shared_ptr<PumpRecord>> held(static_cast<std::shared_ptr<PumpRecord>*>(argument));
    PumpRecord* pump = held->get();
    const CallbackThreadScope scope(pump->callback_thread, *held);
    std::vector<std::function<void()>> deliveries;
    while (!pump->stop.load()) {
        (void)irvos_wait_for_callbacks(nullptr, 1, &pump->device);
        deferred = &deliveries;
        const irvos_error_t result = irvos_device_process_callbacks(pump->device);
        deferred = nullptr;
        if_new_error_report(pump, result, "Stream pump failed to process callbacks.");
        for (std::function<void()>& delivery : deliveries) {
            delivery();
        }
        deliveries.clear();
    }
}

std::shared_ptr<PumpRecord> take_pump(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(thread_parameters->mutex);
    for (auto pump = thread_parameters->list.begin(); pump != thread_parameters->list.end(); ++pump) {
        if ((*pump)->eyetracker == eyetracker) {
            std::shared_ptr<PumpRecord> taken = std::move(*pump);
            thread_parameters->list.erase(pump);
            return taken;
        }
    }
    return nullptr;
}

// Ends the pump's thread: waits for it, unless it is the caller's own thread or runs the library's
// stop; then it ends by itself after the callback it is in.
void end_pump(PumpRecord& pump) {
    pump.stop.store(true);
    bool finished = false;
    {
        const WaitingFor waiting(pump.callback_thread);
        finished = pump.callback_thread.wait_finished();
    }
    if (finished) {
        irvos_threads_join(pump.thread);
    }
    irvos_threads_release(pump.thread);  // detaches a thread not joined
}

}  // namespace

bool pump_is_processing() { return deferred != nullptr; }

void defer_delivery(std::function<void()> delivery) { deferred->push_back(std::move(delivery)); }

void stream_pump_initialize() {}

void stream_pump_terminate() {
    for (;;) {
        std::shared_ptr<PumpRecord> pump;
        {
            const std::lock_guard lock(thread_parameters->mutex);
            if (thread_parameters->list.empty()) {
                return;
            }
            pump = std::move(thread_parameters->list.front());
            thread_parameters->list.pop_front();
        }
        end_pump(*pump);
    }
}

IrvosResearchStatus stream_pump_start(QalvoEyeTracker* eyetracker, irvos_device_t* device) {
    if (eyetracker == nullptr || device == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    const IrvosResearchStatus stopped = stream_pump_stop(eyetracker);
    if (stopped != QALVO_STATUS_OK) {
        return stopped;
    }
    auto pump = std::make_shared<PumpRecord>();
    pump->eyetracker = eyetracker;
    pump->device = device;
    auto held = std::make_unique<std::shared_ptr<PumpRecord>>(pump);
    pump->thread = irvos_threads_create(stream_pump, held.get());
    if (pump->thread == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    held.release();  // the thread's from here on
    const std::lock_guard lock(thread_parameters->mutex);
    thread_parameters->list.push_back(std::move(pump));
    return QALVO_STATUS_OK;
}

IrvosResearchStatus stream_pump_stop(QalvoEyeTracker* eyetracker) {
    if (eyetracker == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    if (const std::shared_ptr<PumpRecord> pump = take_pump(eyetracker); pump != nullptr) {
        end_pump(*pump);
    }
    return QALVO_STATUS_OK;
}

bool stream_pump_is_running(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(thread_parameters->mutex);
    for (const auto& pump : thread_parameters->list) {
        if (pump->eyetracker == eyetracker) {
            return true;
        }
    }
    return false;
}
