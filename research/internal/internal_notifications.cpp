/*
 * Keeps one process-wide list of callbacks, each with a unique integer key and an eye tracker, and
 * passes notifications on to them. Reporting copies the notification and queues a task; when the
 * task runs, it looks up the tracker's newest receiver and calls it. Adding, testing, removing,
 * clearing and the lookup share one mutex.
 */
#include "research/internal/internal_notifications.h"

#include <list>
#include <mutex>

#include "research/internal/execution.h"
#include "research/internal/no_destructor.h"

namespace {

using irvos::research::NoDestructor;

struct Receiver {
    int32_t key;
    QalvoEyeTracker* eyetracker;
    internal_notification_callback_t callback;
};

struct Receivers {
    // Held while receivers change and while one is looked up.
    std::recursive_mutex mutex;
    std::list<Receiver> newest_first;
};

// Built on first use, which the language makes thread-safe.
Receivers& receivers() {
    static NoDestructor<Receivers> instance;
    return *instance;
}

}  // namespace

IrvosResearchStatus add_internal_notification_callback(int32_t key, QalvoEyeTracker* eyetracker,
                                                       internal_notification_callback_t callback) {
    Receivers& all = receivers();
    const std::lock_guard lock(all.mutex);
    // A key already present is refused and the earlier receiver stays as it was.
    for (const Receiver& receiver : all.newest_first) {
        if (receiver.key == key) {
            return QALVO_STATUS_FATAL_ERROR;
        }
    }
    all.newest_first.push_front({key, eyetracker, callback});
    return QALVO_STATUS_OK;
}

bool has_internal_notification_callback(int32_t key) {
    Receivers& all = receivers();
    const std::lock_guard lock(all.mutex);
    for (const Receiver& receiver : all.newest_first) {
        if (receiver.key == key) {
            return true;
        }
    }
    return false;
}

void remove_internal_notification_callback(int32_t key) {
    Receivers& all = receivers();
    const std::lock_guard lock(all.mutex);
    // Keys are unique, so the first match is the only one; an unknown key changes nothing.
    for (auto it = all.newest_first.begin(); it != all.newest_first.end(); ++it) {
        if (it->key == key) {
            all.newest_first.erase(it);
            return;
        }
    }
}

void clear_internal_notification_callbacks() {
    Receivers& all = receivers();
    const std::lock_guard lock(all.mutex);
    all.newest_first.clear();
}

void report_notification(QalvoEyeTracker* eyetracker, const IrvosResearchNotification& notification) {
    // The task holds its own copy, as the caller's notification may be gone when it runs.
    execution_queue([eyetracker, copy = notification]() mutable {
        // The receiver is called with no lock held: it hands the notification to program callbacks,
        // which may unsubscribe (and so remove receivers) meanwhile.
        Receiver found{};
        {
            Receivers& all = receivers();
            const std::lock_guard lock(all.mutex);
            // Only one receiver is served: if keys 1 and 2 were added in turn for the same
            // tracker, 2 gets it.
            for (const Receiver& receiver : all.newest_first) {
                if (receiver.eyetracker == eyetracker) {
                    found = receiver;
                    break;
                }
            }
        }
        // Still null when the tracker has no receiver, and the notification is then dropped.
        if (found.callback != nullptr) {
            found.callback(&copy, found.key);
        }
    });
}
