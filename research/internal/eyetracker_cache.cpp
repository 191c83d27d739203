#include "research/internal/eyetracker_cache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "research/internal/browsers.h"
#include "research/internal/clock.h"
#include "research/internal/logging.h"
#include "research/internal/no_destructor.h"
#include "research/internal/subscriptions.h"

namespace {

using irvos::research::NoDestructor;

struct Cache {
    std::recursive_mutex mutex;       // the cache mutex
    std::set<QalvoEyeTracker*> trackers;  // guarded by mutex; ordered by pointer value
    std::vector<QalvoEyeTracker*> merged;  // guarded by mutex; duplicates in the order they left
    bool announcements_refused = false;    // guarded by mutex; logged once
};

Cache& cache() {
    static NoDestructor<Cache> instance;
    return *instance;
}

std::string without_trailing_slashes(const char* address) {
    std::string text = address != nullptr ? address : "";
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool is_merged_locked(const Cache& all, QalvoEyeTracker* eyetracker) {
    for (QalvoEyeTracker* merged : all.merged) {
        if (merged == eyetracker) {
            return true;
        }
    }
    return false;
}

IrvosResearchStatus retire(void* data) {
    eyetracker_retire(static_cast<QalvoEyeTracker*>(data));
    return QALVO_STATUS_OK;
}

bool is_named(const char* found_by, const char* name) { return found_by != nullptr && std::strcmp(found_by, name) == 0; }

// Never connected: no serial number yet.
bool never_answered(QalvoEyeTracker* eyetracker) { return eyetracker_get_serial_number(eyetracker).empty(); }

bool announced(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->found_by == kZeroconfBrowserName;
}

// Under the cache mutex: whether a new announced address may make an object.
bool announcement_taken_locked(Cache& all, const std::string& address) {
    size_t unanswered = 0;
    for (QalvoEyeTracker* eyetracker : all.trackers) {
        unanswered += announced(eyetracker) && never_answered(eyetracker) ? 1 : 0;
    }
    if (unanswered < kMaxUnansweredAnnouncements) {
        return true;
    }
    if (!all.announcements_refused) {
        all.announcements_refused = true;
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR,
                    "Zero configuration browser ignores %s: %zu announced eye trackers have not answered yet",
                    address.c_str(), unanswered);
    }
    return false;
}

// Gone and unused: an object only its own task thread and the cache know.
bool unused(QalvoEyeTracker* eyetracker) {
    const IrvosResearchStatus status = eyetracker_get_status(eyetracker);
    return status != QALVO_STATUS_OK && status != QALVO_STATUS_UNINITIALIZED && !eyetracker->keep_trying.load() &&
           !eyetracker->handed_out.load() && eyetracker->users.load() == 0 && never_answered(eyetracker) &&
           !subscription_has_items(eyetracker);
}

QalvoEyeTracker* create_or_get_locked(Cache& all, const char* address, const char* found_by) {
    const std::string wanted = without_trailing_slashes(address);
    for (QalvoEyeTracker* eyetracker : all.trackers) {
        if (eyetracker_get_address(eyetracker) == wanted) {
            if (eyetracker_get_status(eyetracker) != QALVO_STATUS_OK) {
                eyetracker_set_status(eyetracker, QALVO_STATUS_UNINITIALIZED);
            }
            return eyetracker;
        }
    }
    if (is_named(found_by, kZeroconfBrowserName) && !announcement_taken_locked(all, wanted)) {
        return nullptr;
    }
    QalvoEyeTracker* made = eyetracker_create_from_browser(wanted.c_str(), found_by);
    if (made != nullptr) {
        all.trackers.insert(made);
    }
    return made;
}

}  // namespace

QalvoEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address, const char* found_by) {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    QalvoEyeTracker* eyetracker = create_or_get_locked(all, address, found_by);
    if (eyetracker != nullptr && is_named(found_by, kFileBrowserName)) {
        eyetracker->keep_trying.store(true);
    }
    return eyetracker;
}

QalvoEyeTracker* eyetrackercache_create_or_get_by_address(const char* address) {
    return eyetrackercache_create_or_get_by_address_from_browser(address, "");
}

QalvoEyeTracker* eyetrackercache_use_by_address(const char* address) {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    QalvoEyeTracker* eyetracker = create_or_get_locked(all, address, "");
    if (eyetracker != nullptr) {
        eyetracker->users.fetch_add(1);
    }
    return eyetracker;
}

void eyetrackercache_done_using(QalvoEyeTracker* eyetracker, bool handed_out) {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    if (handed_out) {
        eyetracker->handed_out.store(true);
        eyetracker->keep_trying.store(true);
    }
    eyetracker->users.fetch_sub(1);
}

void eyetrackercache_release_unused() {
    std::vector<QalvoEyeTracker*> released;
    {
        Cache& all = cache();
        const std::lock_guard lock(all.mutex);
        for (auto it = all.trackers.begin(); it != all.trackers.end();) {
            if (unused(*it)) {
                (*it)->ending.store(true);
                released.push_back(*it);
                it = all.trackers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the mutex: a task thread ending here may be waiting for it.
    for (QalvoEyeTracker* eyetracker : released) {
        eyetracker_destroy(eyetracker);
    }
}

size_t eyetrackercache_size() {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    return all.trackers.size();
}

QalvoEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number) {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    for (QalvoEyeTracker* eyetracker : all.trackers) {
        if (eyetracker_get_serial_number(eyetracker) == serial_number) {
            return eyetracker;
        }
    }
    return nullptr;
}

void eyetrackercache_remove(QalvoEyeTracker* worker, QalvoEyeTracker* eyetracker) {
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    if (all.trackers.erase(eyetracker) == 0) {
        return;
    }
    // Programs may hold its handle: it stays allocated until the library stops, and its calls act
    // on the object it duplicates.
    eyetracker->ending.store(true);
    eyetracker->merged_into.store(worker);
    all.merged.push_back(eyetracker);
    eyetracker_call_no_context(worker, retire, eyetracker, false);
}

void eyetrackercache_get_eyetrackers(IrvosResearchEyeTracker* array, size_t capacity, size_t* count) {
    std::vector<std::pair<uint64_t, QalvoEyeTracker*>> connected;
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    for (QalvoEyeTracker* eyetracker : all.trackers) {
        if (eyetracker_get_status(eyetracker) == QALVO_STATUS_OK) {
            connected.emplace_back(eyetracker_get_connected_order(eyetracker), eyetracker);
        }
    }
    std::sort(connected.begin(), connected.end());
    if (count != nullptr) {
        *count = connected.size();
    }
    if (array != nullptr) {
        for (size_t i = 0; i < connected.size() && i < capacity; ++i) {
            array[i] = connected[i].second;
            connected[i].second->handed_out.store(true);
        }
    }
}

void eyetrackercache_clear() {
    // A connection check running meanwhile may still add an object: the cache is emptied until it
    // stays empty.
    for (;;) {
        std::vector<QalvoEyeTracker*> objects;
        {
            Cache& all = cache();
            const std::lock_guard lock(all.mutex);
            objects.assign(all.trackers.begin(), all.trackers.end());
            objects.insert(objects.end(), all.merged.begin(), all.merged.end());
            all.trackers.clear();
            all.merged.clear();
        }
        if (objects.empty()) {
            return;
        }
        for (QalvoEyeTracker* eyetracker : objects) {
            eyetracker->ending.store(true);
            irvos_threads_cond_signal(eyetracker->initialized);  // a program's call waiting for it answers
        }
        // A program's call that took an object from the cache ends before any object goes.
        for (QalvoEyeTracker* eyetracker : objects) {
            while (eyetracker->users.load() != 0) {
                sleep_ms(1);
            }
        }
        // Work queued on one object may touch another (a duplicate ending on the object it merged
        // into): every queue runs dry before any object goes.
        for (QalvoEyeTracker* eyetracker : objects) {
            eyetracker_call_no_context(eyetracker, nullptr, nullptr, true);
        }
        for (QalvoEyeTracker* eyetracker : objects) {
            eyetracker_destroy(eyetracker);
        }
    }
}

QalvoEyeTracker* eyetrackercache_resolve(IrvosResearchEyeTracker handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    QalvoEyeTracker* acting = handle;
    // A duplicate may have merged into an object that became a duplicate itself later.
    for (size_t steps = 0; steps <= all.merged.size(); ++steps) {
        if (all.trackers.count(acting) != 0) {
            return acting;
        }
        if (!is_merged_locked(all, acting)) {
            return nullptr;
        }
        acting = acting->merged_into.load();
    }
    return nullptr;
}
