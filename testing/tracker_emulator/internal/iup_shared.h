// The emulated tracker's iup side as its connections and its test share it: the knobs, the
// firmware it runs, and what clients did. Every field is guarded by `mutex`; `changed` is
// told after every change of `seen`.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "testing/tracker_emulator/iup_tracker.h"

namespace irvos::testing {

class IupShared {
public:
    mutable std::mutex mutex;
    std::condition_variable changed;

    std::string generation;
    std::string platform_type = "MRV4-PT";
    std::string firmware_version;
    std::string firmware_after_upgrade;
    uint32_t device_state = 0;
    uint32_t progress = 0;
    IupUploadScript upload_script;
    uint32_t upgrade_status = 0;
    WriteMode write_mode = WriteMode::kWhole;
    bool silent = false;

    IupSeen seen;

    // Runs `change` on what was seen, under the lock, and tells the waiters.
    template <typename Change>
    void record(Change&& change) {
        {
            std::lock_guard lock(mutex);
            change(seen);
        }
        changed.notify_all();
    }
};

}  // namespace irvos::testing
