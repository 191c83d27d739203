// What a VeyraDevice and its processing thread share besides the device itself: the signal
// that the device has ended, which also cuts short the pause between reconnect attempts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace irvos::kit::internal {

class LoopControl {
public:
    // Waits `delay` (on the monotonic clock); false when the device ended meanwhile.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        return !stopped_changed_.wait_for(lock, delay, [this] { return stopped_; });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stopped_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_changed_;
    bool stopped_ = false;  // guarded by mutex_
};

}  // namespace irvos::kit::internal
