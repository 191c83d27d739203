#include "research/internal/search.h"

#include <array>
#include <memory>

#include "research/internal/browsers.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/threads.h"

namespace {

constexpr int32_t kPollMs = 100;
constexpr int64_t kPauseMs = 500;
constexpr char kTrackerListFile[] = "eyetrackers.txt";

// Made and ended by the library's start and stop, which never overlap.
irvos_threads_cond_t* stop_event = nullptr;
irvos_threads_t* search_thread = nullptr;

void search(void*) {
    // The slots in polling order; one whose browser could not be made stays empty.
    std::array<std::unique_ptr<EyeTrackerBrowser>, 3> browsers = {
        filebrowser_create(found_eyetracker, kTrackerListFile),
        veyra_browser_create(found_eyetracker),
        zeroconfbrowser_create(found_eyetracker),
    };
    do {
        for (const auto& browser : browsers) {
            if (browser != nullptr) {
                (void)browser->poll(kPollMs);
            }
        }
        // Addresses reported once and never answered do not pile up.
        eyetrackercache_release_unused();
    } while (irvos_threads_cond_wait(stop_event, kPauseMs) == 0);
}

}  // namespace

void found_eyetracker(const char* address, const char* found_by) {
    eyetrackercache_create_or_get_by_address_from_browser(address, found_by);
}

void eyetrackerbrowser_initialize() {
    stop_event = irvos_threads_cond_create();
    if (stop_event != nullptr) {
        search_thread = irvos_threads_create(search, nullptr);
    }
}

void eyetrackerbrowser_terminate() {
    irvos_threads_cond_signal(stop_event);
    irvos_threads_join(search_thread);
    irvos_threads_release(search_thread);
    search_thread = nullptr;
    irvos_threads_cond_destroy(stop_event);
    stop_event = nullptr;
}
