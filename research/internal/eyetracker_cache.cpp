#include "research/internal/eyetracker_cache.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "research/internal/no_destructor.h"

namespace {

using irvos::research::NoDestructor;

struct Cache {
    std::recursive_mutex mutex;       // the cache mutex
    std::set<QalvoEyeTracker*> trackers;  // guarded by mutex; ordered by pointer value
    std::vector<QalvoEyeTracker*> merged;  // guarded by mutex; duplicates in the order they left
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

}  // namespace

QalvoEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address, const char* found_by) {
    const std::string wanted = without_trailing_slashes(address);
    Cache& all = cache();
    const std::lock_guard lock(all.mutex);
    for (QalvoEyeTracker* eyetracker : all.trackers) {
        if (eyetracker_get_address(eyetracker) == wanted) {
            if (eyetracker_get_status(eyetracker) != QALVO_STATUS_OK) {
                eyetracker_set_status(eyetracker, QALVO_STATUS_UNINITIALIZED);
            }
            return eyetracker;
        }
    }
    QalvoEyeTracker* made = eyetracker_create_from_browser(wanted.c_str(), found_by);
    if (made != nullptr) {
        all.trackers.insert(made);
    }
    return made;
}

QalvoEyeTracker* eyetrackercache_create_or_get_by_address(const char* address) {
    return eyetrackercache_create_or_get_by_address_from_browser(address, "");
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
    std::vector<QalvoEyeTracker*> connected;
    {
        Cache& all = cache();
        const std::lock_guard lock(all.mutex);
        for (QalvoEyeTracker* eyetracker : all.trackers) {
            if (eyetracker_get_status(eyetracker) == QALVO_STATUS_OK) {
                connected.push_back(eyetracker);
            }
        }
    }
    if (count != nullptr) {
        *count = connected.size();
    }
    if (array != nullptr) {
        for (size_t i = 0; i < connected.size() && i < capacity; ++i) {
            array[i] = connected[i];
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
