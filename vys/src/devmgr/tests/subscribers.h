// Test helpers for the device manager: subscribers that record what they are handed, a gate that
// holds the processing thread inside a device-list announcement, and waits on conditions with a
// generous deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vys/src/devmgr/device_manager.h"

namespace irvos::vys::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Polls `condition` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct ListChange {
    std::string url;
    int64_t timestamp_us;
    uint32_t kind;
    uint32_t readiness;
    uint64_t handle;
};

struct Gaze {
    devmgr_gaze_point_sample_t sample;
    uint64_t handle;
};

struct Presence {
    uint32_t status;
    int64_t timestamp_us;
    uint64_t handle;
};

struct HeadPose {
    devmgr_head_pose_sample_t sample;
    uint64_t handle;
};

// Records every call of its callbacks; the context of each subscription is the recorder.
class Recorder {
public:
    static void list_change(const char* url, int64_t timestamp_us, uint32_t kind, uint32_t readiness, void* context,
                            uint64_t handle) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->changes_.push_back({url, timestamp_us, kind, readiness, handle});
    }
    static void gaze(const devmgr_gaze_point_sample_t* sample, void* context, uint64_t handle) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->gaze_.push_back({*sample, handle});
    }
    static void presence(uint32_t status, int64_t timestamp_us, void* context, uint64_t handle) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->presence_.push_back({status, timestamp_us, handle});
    }
    static void head_pose(const devmgr_head_pose_sample_t* sample, void* context, uint64_t handle) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->head_pose_.push_back({*sample, handle});
    }

    std::vector<ListChange> changes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }
    std::vector<ListChange> changes_of(const std::string& url) const {
        std::vector<ListChange> found;
        for (const ListChange& change : changes()) {
            if (change.url == url) found.push_back(change);
        }
        return found;
    }
    std::vector<Gaze> gaze() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return gaze_;
    }
    std::vector<Presence> presence() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return presence_;
    }
    std::vector<HeadPose> head_pose() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return head_pose_;
    }
    size_t gaze_count(uint64_t handle) const {
        size_t count = 0;
        for (const Gaze& g : gaze()) count += g.handle == handle ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ListChange> changes_;
    std::vector<Gaze> gaze_;
    std::vector<Presence> presence_;
    std::vector<HeadPose> head_pose_;
};

// A device-list subscriber that, once armed, holds the processing thread inside the announcement
// of the next change of `url` until it is opened, so that a test can queue work while a pass runs.
class Gate {
public:
    explicit Gate(std::string url) : url_(std::move(url)) {}

    static void callback(const char* url, int64_t, uint32_t, uint32_t, void* context, uint64_t) {
        auto* self = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(self->mutex_);
        if (!self->armed_ || self->url_ != url) return;
        self->armed_ = false;
        self->entered_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return self->opened_; });
    }

    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        entered_ = opened_ = false;
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::string url_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool entered_ = false;
    bool opened_ = false;
};

}  // namespace irvos::vys::testing
