// Test fixture: the object wrapper on the tracker emulator in a run folder of the test's own,
// and delegates that record what they are handed and let a test wait for it.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/veyra.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::testing {

inline constexpr std::chrono::seconds kKitPatience{30};

// Values of any thread, and a wait for a condition on them.
template <typename T>
class Recording {
public:
    void add(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
            threads_.push_back(std::this_thread::get_id());
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            thread_names_.emplace_back(name);
        }
        changed_.notify_all();
    }
    bool wait_until(const std::function<bool(const std::vector<T>&)>& done,
                    std::chrono::milliseconds patience = kKitPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(values_); });
    }
    bool wait_for_count(size_t count, std::chrono::milliseconds patience = kKitPatience) {
        return wait_until([count](const std::vector<T>& v) { return v.size() >= count; }, patience);
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<std::string> thread_names() const {
        std::lock_guard lock(mutex_);
        return thread_names_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
    std::vector<std::thread::id> threads_;
    std::vector<std::string> thread_names_;
};

struct GazePointSample {
    int64_t timestamp;
    bool valid;
    float x;
    float y;
};

class GazePoints : public GazePointDelegate {
public:
    void gazePointUpdated(int64_t timestamp, bool valid, float x, float y) override {
        samples.add({timestamp, valid, x, y});
    }
    Recording<GazePointSample> samples;
};

struct EyesSample {
    VeyraEye left;
    VeyraEye right;
    int64_t timestamp;
};

class GazeOrigins : public GazeOriginDelegate {
public:
    void gazeOriginUpdated(const VeyraEye& left, const VeyraEye& right, int64_t timestamp) override {
        samples.add({left, right, timestamp});
    }
    Recording<EyesSample> samples;
};

class EyePositions : public EyePositionNormalizedDelegate {
public:
    void eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, int64_t timestamp) override {
        samples.add({left, right, timestamp});
    }
    Recording<EyesSample> samples;
};

class ConnectionStates : public ConnectionStateDelegate {
public:
    void connectionStateChanged(bool isConnected) override { states.add(isConnected); }
    Recording<bool> states;
};

// Opened once, by any thread; waited for by another.
class Latch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool wait(std::chrono::milliseconds patience = kKitPatience) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, patience, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Registered on a device and held by it alone, it opens its latch when the device lets go of
// its delegates, that is when the device ends, on whichever thread that happens.
class EndOfLife : public ConnectionStateDelegate {
public:
    explicit EndOfLife(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
    ~EndOfLife() override { latch_->open(); }
    void connectionStateChanged(bool) override {}

private:
    std::shared_ptr<Latch> latch_;
};

// A latch that opens when `device` ends.
inline std::shared_ptr<Latch> watch_end(VeyraDevice& device) {
    auto ended = std::make_shared<Latch>();
    device.registerConnectionStateDelegate(std::make_shared<EndOfLife>(ended));
    return ended;
}

// The client library's log lines of the fixture's API object (a log callback has no context of
// its own, so this is one per test program).
inline Recording<std::string>& kit_log() {
    static Recording<std::string> lines;
    return lines;
}

class KitTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(release_device());
        api_.reset();
        emulator_.reset();
    }

    // Lets go of the device and waits until it has ended (the loop or a queued notification
    // may hold it a little longer), so that nothing of it outlives the test.
    bool release_device() {
        if (!device_) return true;
        const std::shared_ptr<Latch> ended = watch_end(*device_);
        device_.reset();
        return ended->wait();
    }

    void start_emulator(TrackerEmulatorConfig config = {}) {
        emulator_ = std::make_unique<TrackerEmulator>(std::move(config));
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
    }
    // The emulator, an API object and a device object on the emulator.
    void open_device(TrackerEmulatorConfig config = {}) {
        start_emulator(std::move(config));
        api_ = VeyraApi::create([](void*, irvos_log_level_t, const char* text) { kit_log().add(text); });
        device_ = VeyraDevice::create(api_, emulator_->itp_url());
    }

    TempRunDir run_dir_;
    std::unique_ptr<TrackerEmulator> emulator_;
    std::shared_ptr<VeyraApi> api_;
    std::shared_ptr<VeyraDevice> device_;
};

}  // namespace irvos::testing
