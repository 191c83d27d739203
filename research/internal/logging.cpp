// The log channel. No lock is held while the receiver runs: it may call the library (unsubscribe
// itself or other callbacks, wait for a tracker whose task thread may be ending a stream), so
// whoever removes the receiver waits for the call in progress to end instead.
#include "research/internal/logging.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "research/internal/callback_threads.h"
#include "research/internal/execution.h"
#include "research/internal/no_destructor.h"
#include "research/qalvo.h"

namespace {

constexpr size_t kLogBufferSize = 1024;

struct Receiver {
    std::mutex mutex;  // guards everything below
    std::condition_variable call_ended;
    IrvosResearchLogCallback callback = nullptr;
    // The call in progress (only the execution thread calls the receiver, so at most one).
    bool calling = false;
    pthread_t calling_thread{};
    std::shared_ptr<CallbackThread> calling_runner;
    uint64_t calls_started = 0;
};

Receiver& receiver() {
    static irvos::research::NoDestructor<Receiver> instance;  // used by the execution thread to its end
    return *instance;
}

void call_receiver(int64_t time_stamp, int32_t source, int32_t level, const std::string& message) {
    Receiver& r = receiver();
    IrvosResearchLogCallback callback = nullptr;
    {
        const std::lock_guard lock(r.mutex);
        callback = r.callback;
        if (callback == nullptr) {
            return;
        }
        r.calling = true;
        r.calling_thread = pthread_self();
        r.calling_runner = current_callback_thread_record();
        ++r.calls_started;
    }
    const struct CallEnds {
        Receiver& r;
        ~CallEnds() {
            {
                const std::lock_guard lock(r.mutex);
                r.calling = false;
                r.calling_runner.reset();
            }
            r.call_ended.notify_all();
        }
    } ends{r};
    callback(time_stamp, source, level, message.c_str());
}

// Waits until the call of the receiver in progress, if any, has ended, as CallbackCallWait allows:
// a call on the caller's own thread or on the thread running the library's stop is not waited for;
// in a circle of unsubscriptions (the receiver unsubscribes the callback this is called from) the
// other one gives way; called from a callback whose stream the library is ending, it holds the
// execution thread as waited for (the receiver's tracker calls answer at once), and gives up only
// when the receiver is inside a tracker call that has already started. Looked at again now and
// then, since all of that can change while it waits.
void wait_for_call(Receiver& r, std::unique_lock<std::mutex>& lock) {
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    if (!r.calling) {
        return;
    }
    const uint64_t call = r.calls_started;
    const auto ended = [&] { return !r.calling || r.calls_started != call; };
    const pthread_t thread = r.calling_thread;
    std::shared_ptr<CallbackThread> runner = r.calling_runner;
    lock.unlock();  // the wait is made and ended outside the receiver's mutex
    {
        CallbackCallWait wait(thread, std::move(runner), CallbackCallWait::InCircle::kWaitsOn);
        lock.lock();
        while (!ended()) {
            lock.unlock();
            const bool stop = wait.must_stop();
            lock.lock();
            if (stop) {
                break;
            }
            r.call_ended.wait_for(lock, kLookAgain, ended);
        }
        lock.unlock();
    }
    lock.lock();
}

}  // namespace

const irvos_custom_log_t custom_log{nullptr, veyra_log_callback};
const irvos_fwupgrade_custom_log_t fwupgrade_log{nullptr, fwupgrade_log_callback};

void log_message(int32_t level, const char* format, ...) {
    char text[kLogBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return;
    }
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER, level, text);
}

void internal_log_message(int32_t source, int32_t level, const char* text) {
    if (text == nullptr) {
        return;
    }
    const int64_t time_stamp = get_system_time_stamp();
    try {
        execution_queue([time_stamp, source, level, message = std::string(text)] {
            call_receiver(time_stamp, source, level, message);
        });
    } catch (...) {
        // Without memory for the copy the line is dropped, like one that cannot be queued.
    }
}

void veyra_log_callback(void*, irvos_log_level_t level, const char* text) {
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_CLIENT_RUNTIME, static_cast<int32_t>(level), text);
}

void fwupgrade_log_callback(void*, const char* text) {
    internal_log_message(IRVOS_RESEARCH_LOG_SOURCE_FIRMWARE_UPGRADE, IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, text);
}

IrvosResearchStatus set_logger(IrvosResearchLogCallback new_receiver) {
    Receiver& r = receiver();
    std::unique_lock lock(r.mutex);
    if (r.callback != nullptr && new_receiver != nullptr) {
        return QALVO_STATUS_INVALID_OPERATION;
    }
    r.callback = new_receiver;
    if (new_receiver == nullptr) {
        wait_for_call(r, lock);
    }
    return QALVO_STATUS_OK;
}

void clear_logger() { set_logger(nullptr); }

extern "C" {

IrvosResearchStatus qalvo_logging_subscribe(IrvosResearchLogCallback new_receiver) {
    if (new_receiver == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return set_logger(new_receiver);
}

IrvosResearchStatus qalvo_logging_unsubscribe(void) { return set_logger(nullptr); }

}  // extern "C"
