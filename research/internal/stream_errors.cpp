/*
 * Keeps the stream error callbacks of the trackers and calls them with a text made from each
 * report. A report is filled in on the reporting thread and queued; its delivery then formats the
 * text and calls the subscribers whose tracker has the same address, newest first. The
 * subscriptions, the calls now running and a count of ended calls share one mutex, which is let go
 * during each callback. A removal first takes the subscription out and then waits for running
 * calls, using that list and count.
 */
#include "research/internal/stream_errors.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "research/internal/boundary.h"
#include "research/internal/callback_threads.h"
#include "research/internal/eyetracker.h"
#include "research/internal/execution.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/library.h"
#include "research/qalvo.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"

namespace {

using irvos::research::NoDestructor;

// Indexed by the source number of a report, so the order must follow the source constants.
constexpr const char* error_sources[] = {
    "User",
    "Stream Pump",
    "Gaze Data Subscription",
    "External Signal Subscription",
    "Time Synchronization Data Subscription",
    "Eye Image Subscription",
    "Notification Subscription",
    "HMD Gaze Data Subscription",
};

// Indexed by the result of error_type; the order must follow the stream error constants, and the
// empty entry keeps the later names in place.
constexpr const char* error_codes[] = {
    "Connection Lost", "", "Not Supported", "Too Many Subscribers", "Internal Error", "User Error",
};

// Room beyond the message for the labels, names, address and serial number. Text that is longer
// still is cut off by snprintf, not written past the end.
constexpr size_t kExtraTextBytes = 512;

struct StreamErrorSubscription {
    // Lets a delivery find the subscription again after it has let the mutex go, when a pointer
    // into the list might no longer be valid.
    uint64_t id;
    QalvoEyeTracker* eyetracker;
    IrvosResearchStreamErrorCallback callback;
    void* user_data;
};

// A callback being called: for the address of the report, on the delivering thread.
struct Call {
    IrvosResearchStreamErrorCallback callback;
    std::string address;
    pthread_t thread;
    // Shared, so that an unsubscription can go on holding the record after this entry has been
    // erased.
    std::shared_ptr<CallbackThread> runner;
};

// The callbacks run with the mutex released: a callback may subscribe and unsubscribe (that work
// runs on a task thread, which takes the mutex), and an unsubscription waits for its callback to
// return instead.
struct Subscriptions {
    std::mutex mutex;
    std::list<StreamErrorSubscription> newest_first;  // guarded by mutex
    // Only counts up, so the id of a removed subscription never finds a newer one.
    uint64_t next_id = 1;                             // guarded by mutex
    std::list<Call> calls;                            // guarded by mutex
    // Never reset: a waiter compares it with the value it read earlier to notice that some call
    // has ended.
    uint64_t calls_ended = 0;                         // guarded by mutex
    std::condition_variable call_ended;
};

Subscriptions& subscriptions() {
    static NoDestructor<Subscriptions> instance;
    return *instance;
}

const char* name_of(const char* const* names, size_t count, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < count ? names[index] : "";
}

int32_t error_type(IrvosResearchStatus status, int32_t source) {
    // Comes before the status, because a user's report carries QALVO_STATUS_OK, which the switch
    // would turn into an internal error.
    if (source == IRVOS_RESEARCH_STREAM_ERROR_SOURCE_USER) {
        return IRVOS_RESEARCH_STREAM_ERROR_USER_ERROR;
    }
    switch (status) {
        case QALVO_STATUS_VY_CONNECTION_FAILED: return IRVOS_RESEARCH_STREAM_ERROR_CONNECTION_LOST;
        case QALVO_STATUS_VY_NOT_SUPPORTED: return IRVOS_RESEARCH_STREAM_ERROR_NOT_SUPPORTED;
        case QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS: return IRVOS_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS;
        default: return IRVOS_RESEARCH_STREAM_ERROR_INTERNAL_ERROR;
    }
}

// Owns copies of all its texts, since the delivery runs later, when the reporter's message may be
// gone.
struct Report {
    int64_t time_stamp;
    IrvosResearchStatus status;
    int32_t source;
    std::string message;
    std::string address;
    std::string serial_number;
};

void deliver(const Report& report) {
    const int32_t type = error_type(report.status, report.source);
    const char* source_name = name_of(error_sources, std::size(error_sources), report.source);
    const char* type_name = name_of(error_codes, std::size(error_codes), type);
    std::vector<char> text(report.message.size() + kExtraTextBytes);
    // A user's report has no error line, as its status says nothing.
    if (report.source == IRVOS_RESEARCH_STREAM_ERROR_SOURCE_USER) {
        std::snprintf(text.data(), text.size(), "%s: %s\nEye Tracker Address: %s\nEye Tracker Serial Number: %s\nMessage: %s",
                      source_name, type_name, report.address.c_str(), report.serial_number.c_str(),
                      report.message.c_str());
    } else {
        std::snprintf(text.data(), text.size(),
                      "%s: %s\nEye Tracker Address: %s\nEye Tracker Serial Number: %s\nError: %s\nMessage: %s",
                      source_name, type_name, report.address.c_str(), report.serial_number.c_str(),
                      convert_status_to_string(report.status), report.message.c_str());
    }
    Subscriptions& all = subscriptions();
    std::vector<uint64_t> ids;
    {
        // Only ids are collected here. The callbacks run without the mutex and may change the
        // list, so it cannot be walked while they are called.
        const std::lock_guard lock(all.mutex);
        for (const StreamErrorSubscription& subscription : all.newest_first) {
            if (eyetracker_get_address(subscription.eyetracker) == report.address) {
                ids.push_back(subscription.id);
            }
        }
    }
    // Newest first; a subscription removed meanwhile is skipped, one added meanwhile waits for the
    // next report.
    for (uint64_t id : ids) {
        std::list<Call>::iterator call;
        StreamErrorSubscription subscription{};
        {
            const std::lock_guard lock(all.mutex);
            const auto found = std::find_if(all.newest_first.begin(), all.newest_first.end(),
                                            [id](const StreamErrorSubscription& each) { return each.id == id; });
            if (found == all.newest_first.end()) {
                continue;
            }
            subscription = *found;
            // Entered under the same lock as the search above. An unsubscription therefore either
            // removes the subscription before it is found or sees this call in the list and can
            // wait for it.
            call = all.calls.insert(all.calls.end(), Call{subscription.callback, report.address, pthread_self(),
                                                          current_callback_thread_record()});
        }
        // The data and its text live only for the duration of the callback; a callback that wants
        // to keep them must copy them.
        IrvosResearchStreamErrorData data{report.time_stamp, type, report.source, text.data()};
        subscription.callback(&data, subscription.user_data);
        {
            const std::lock_guard lock(all.mutex);
            // The iterator is still valid although other calls may have come and gone, since a
            // list moves no other entries.
            all.calls.erase(call);
            ++all.calls_ended;
        }
        // Wakes all waiters, as several unsubscriptions may be waiting for different calls.
        all.call_ended.notify_all();
    }
}

struct Change {
    QalvoEyeTracker* eyetracker;
    IrvosResearchStreamErrorCallback callback;
    void* user_data;
};

IrvosResearchStatus add_on_task_thread(void* data) {
    const auto* change = static_cast<const Change*>(data);
    Subscriptions& all = subscriptions();
    const std::lock_guard lock(all.mutex);
    // Adding at the front gives the newest-first order. There is no check for duplicates: a
    // callback added twice is called twice for each report.
    all.newest_first.push_front({all.next_id++, change->eyetracker, change->callback, change->user_data});
    return QALVO_STATUS_OK;
}

IrvosResearchStatus remove_on_task_thread(void* data) {
    const auto* change = static_cast<const Change*>(data);
    const std::string address = eyetracker_get_address(change->eyetracker);
    Subscriptions& all = subscriptions();
    const std::lock_guard lock(all.mutex);
    for (auto it = all.newest_first.begin(); it != all.newest_first.end(); ++it) {
        // Matches by address and not by tracker pointer, as the delivery does. Of duplicates only
        // the newest goes, and finding none is still OK.
        if (it->callback == change->callback && eyetracker_get_address(it->eyetracker) == address) {
            all.newest_first.erase(it);
            break;
        }
    }
    return QALVO_STATUS_OK;
}

}  // namespace

IrvosResearchStatus add_stream_error_callback(QalvoEyeTracker* eyetracker, IrvosResearchStreamErrorCallback callback,
                                              void* user_data) {
    Change change{eyetracker, callback, user_data};
    return eyetracker_call_no_context(eyetracker, add_on_task_thread, &change, true);
}

// The removal comes first, so that no later delivery picks the subscription up; only then are the
// running calls waited for. The wait goes by callback and address, so it also covers a call made
// for a duplicate subscription.
IrvosResearchStatus remove_stream_error_callback(QalvoEyeTracker* eyetracker, IrvosResearchStreamErrorCallback callback) {
    Change change{eyetracker, callback, nullptr};
    const IrvosResearchStatus removed = eyetracker_call_no_context(eyetracker, remove_on_task_thread, &change, true);
    if (removed != QALVO_STATUS_OK) {
        return removed;
    }
    const std::string address = eyetracker_get_address(eyetracker);
    Subscriptions& all = subscriptions();
    std::unique_lock lock(all.mutex);
    const auto called_elsewhere = [&]() -> const Call* {
        for (const Call& call : all.calls) {
            // Calls on threads that must not be waited for are passed over, otherwise the loop
            // would hang on them.
            if (call.callback == callback && call.address == address && !must_not_wait_for(call.thread)) {
                return &call;
            }
        }
        return nullptr;
    };
    // Looked at again now and then: a thread may become one not to wait for (the library's stop, a
    // circle of unsubscriptions).
    std::optional<CallbackCallWait> wait;
    while (const Call* call = called_elsewhere()) {
        // Read before the mutex is let go: a call that ends meanwhile is seen by the wait below.
        const uint64_t ended = all.calls_ended;
        // A wait belongs to one thread, so it is made anew when the next call to wait for runs on
        // another.
        if (!wait.has_value() || pthread_equal(wait->thread(), call->thread) == 0) {
            // Copied while the mutex is held: once it is let go, the call may end and its entry be
            // erased.
            const pthread_t thread = call->thread;
            std::shared_ptr<CallbackThread> runner = call->runner;
            lock.unlock();
            wait.reset();
            wait.emplace(thread, std::move(runner), CallbackCallWait::InCircle::kGivesWay);
            lock.lock();
        }
        lock.unlock();
        const bool stop = wait->must_stop();
        lock.lock();
        if (stop) {
            break;
        }
        // If the count was 7 above and a call ended while the mutex was free, it is now 8 and the
        // wait returns at once. Otherwise it sleeps 50 ms at most before the calls are looked
        // through again.
        all.call_ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return all.calls_ended != ended; });
    }
    // Also the answer when the wait was given up: the subscription is gone, but a call may still
    // be running.
    return QALVO_STATUS_OK;
}

// Does not wait for running calls. A delivery under way finds none of its remaining ids and skips
// them.
void clear_stream_error_callbacks() {
    Subscriptions& all = subscriptions();
    const std::lock_guard lock(all.mutex);
    all.newest_first.clear();
}

void report_stream_error(QalvoEyeTracker* eyetracker, IrvosResearchStatus status, int32_t source, const char* message) {
    try {
        // The time is taken here, so it is the time of the report and not of its delivery. A null
        // message becomes an empty one.
        Report report{get_system_time_stamp(), status, source, message != nullptr ? message : "",
                      eyetracker_get_address(eyetracker), eyetracker_get_serial_number(eyetracker)};
        execution_queue([report = std::move(report)] { deliver(report); });
    } catch (...) {
        // Dropped, like a report that cannot be queued.
    }
}

extern "C" {

IrvosResearchStatus qalvo_report_stream_error(IrvosResearchEyeTracker eyetracker, const char* message) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (!library_is_started()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        if (eyetracker == nullptr || message == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        QalvoEyeTracker* acting = eyetrackercache_resolve(eyetracker);
        if (acting == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        report_stream_error(acting, QALVO_STATUS_OK, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_USER, message);
        // Means that the report was accepted, not that a callback has been called.
        return QALVO_STATUS_OK;
    });
}

}  // extern "C"
