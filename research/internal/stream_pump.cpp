// The stream pump: per tracker with subscriptions, a thread that waits for the client runtime's
// data and runs its callbacks, and with them every research stream callback of the tracker.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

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

struct PumpRecord {
    QalvoEyeTracker* eyetracker;
    irvos_device_t* device;
    std::atomic<bool> stop{false};
    irvos_threads_t* thread = nullptr;
    IrvosResearchStatus last_status = QALVO_STATUS_OK;  // the last failure reported; pump thread only
};

struct ThreadParameters {
    std::mutex mutex;
    std::list<std::unique_ptr<PumpRecord>> list;  // guarded by mutex
};
NoDestructor<ThreadParameters> thread_parameters;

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
    auto* pump = static_cast<PumpRecord*>(argument);
    while (!pump->stop.load()) {
        (void)irvos_wait_for_callbacks(nullptr, 1, &pump->device);
        const irvos_error_t result = irvos_device_process_callbacks(pump->device);
        if_new_error_report(pump, result, "Stream pump failed to process callbacks.");
    }
}

std::unique_ptr<PumpRecord> take_pump(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(thread_parameters->mutex);
    for (auto pump = thread_parameters->list.begin(); pump != thread_parameters->list.end(); ++pump) {
        if ((*pump)->eyetracker == eyetracker) {
            std::unique_ptr<PumpRecord> taken = std::move(*pump);
            thread_parameters->list.erase(pump);
            return taken;
        }
    }
    return nullptr;
}

}  // namespace

void stream_pump_initialize() {}

void stream_pump_terminate() {
    for (;;) {
        std::unique_ptr<PumpRecord> pump;
        {
            const std::lock_guard lock(thread_parameters->mutex);
            if (thread_parameters->list.empty()) {
                return;
            }
            pump = std::move(thread_parameters->list.front());
            thread_parameters->list.pop_front();
        }
        pump->stop.store(true);
        irvos_threads_join(pump->thread);
        irvos_threads_release(pump->thread);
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
    auto pump = std::make_unique<PumpRecord>();
    pump->eyetracker = eyetracker;
    pump->device = device;
    pump->thread = irvos_threads_create(stream_pump, pump.get());
    if (pump->thread == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    const std::lock_guard lock(thread_parameters->mutex);
    thread_parameters->list.push_back(std::move(pump));
    return QALVO_STATUS_OK;
}

IrvosResearchStatus stream_pump_stop(QalvoEyeTracker* eyetracker) {
    if (eyetracker == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    const std::unique_ptr<PumpRecord> pump = take_pump(eyetracker);
    if (pump != nullptr) {
        pump->stop.store(true);
        irvos_threads_join(pump->thread);
        irvos_threads_release(pump->thread);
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
