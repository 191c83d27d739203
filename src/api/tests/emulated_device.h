// Test fixture: a device of the client runtime on the tracker emulator, in a run folder of its
// own, with a log sink and stream recorders that several threads may use, and the drive loop
// that an application runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "src/api/irvos.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Log lines of any thread.
class SharedLog {
public:
    irvos_custom_log_t sink() {
        return {this, [](void* self, irvos_log_level_t, const char* text) {
                    auto* log = static_cast<SharedLog*>(self);
                    std::lock_guard lock(log->mutex_);
                    log->lines_.emplace_back(text);
                }};
    }
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every record the streams' callbacks were handed, with the system clock when each arrived.
struct Recorded {
    mutable std::mutex mutex;
    std::vector<irvos_gaze_point_t> gaze_points;
    std::vector<irvos_gaze_origin_t> gaze_origins;
    std::vector<irvos_eye_position_normalized_t> eye_positions;
    std::vector<irvos_user_presence_status_t> presence;
    std::vector<int64_t> presence_times;
    std::vector<irvos_notification_t> notifications;
    std::vector<int64_t> arrival_us;  // system clock at each gaze point

    template <typename T>
    size_t count(const std::vector<T> Recorded::*list) const {
        std::lock_guard lock(mutex);
        return (this->*list).size();
    }
};

irvos_error_t subscribe_gaze_point(irvos_device_t* device, Recorded* recorded);
irvos_error_t subscribe_gaze_origin(irvos_device_t* device, Recorded* recorded);
irvos_error_t subscribe_eye_position(irvos_device_t* device, Recorded* recorded);
irvos_error_t subscribe_presence(irvos_device_t* device, Recorded* recorded);
irvos_error_t subscribe_notifications(irvos_device_t* device, Recorded* recorded);

// Runs the application's loop (wait, then process) until `done` holds or the patience ends;
// false then. Every result of the process step is kept in `results` when given.
bool drive_until(irvos_device_t* device, const std::function<bool()>& done,
                 std::vector<irvos_error_t>* results = nullptr, std::chrono::milliseconds patience = kPatience);

// Operations of the emulator's request log, in order, with time-synchronisation requests as
// "T", from the entry after `after_sequence` on.
std::vector<std::string> requests_since(TrackerEmulator& emulator, uint64_t after_sequence = 0);

class EmulatedDevice : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the emulator in this test's run folder.
    void start_emulator(TrackerEmulatorConfig config = {});
    irvos_error_t create_device();
    // Both: the emulator, then the device on it.
    void start_device(TrackerEmulatorConfig config = {});
    void destroy_device();

    TempRunDir run_dir_;
    SharedLog log_;
    std::unique_ptr<TrackerEmulator> emulator_;
    irvos_api_t* api_ = nullptr;
    irvos_device_t* device_ = nullptr;
    Recorded recorded_;
};

}  // namespace irvos::testing
