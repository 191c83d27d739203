// Test fixture: a tracker built by tracker_create in its own buffer (50,000 bytes, the client
// runtime's tracker area; 65,536 in the research build), with receivers
// that keep copies of everything handed to them and a log sink that keeps every line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/tracker/tracker.h"

namespace irvos::tracker::testing {

#if defined(IRVOS_RESEARCH_BUILD)
inline constexpr size_t kBufferSize = 65'536;  // the research build's itp tracker is larger
#else
inline constexpr size_t kBufferSize = 50'000;
#endif

struct Frame {
    tracker_image_t image{};
    tracker_clean_ir_t clean_ir{};
    tracker_diagnostics_image_t diagnostics{};
    std::vector<uint8_t> data;
};

// What the receivers were handed, in order. Every field is guarded by `mutex`.
struct Received {
    mutable std::mutex mutex;
    int answer = 1;  // what every receiver returns
    std::vector<tracker_gaze_data_t> gaze;
    std::vector<std::thread::id> gaze_threads;
    std::vector<tracker_presence_data_t> presence;
    std::vector<Frame> images, clean_ir, diagnostics;
    std::vector<tracker_wearable_data_t> wearable;
    std::vector<tracker_digital_syncport_data_t> syncport;
    std::vector<tracker_notification_t> notifications;
    std::vector<std::vector<uint8_t>> custom;
    std::vector<tracker_timesync_t> timesync;

    template <typename T>
    size_t count(const std::vector<T> Received::*list) const {
        std::lock_guard lock(mutex);
        return (this->*list).size();
    }
};

// Fills every receiver of `config` with one that records into `received`.
void record_into(tracker_config_t& config, Received& received);

struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;

    tracker_custom_log_t sink();
    // Whether a line equals `expected` once its "(<line number>)" is read as "(N)".
    bool has(const std::string& expected) const;
    std::string all() const;
};

// "<file>(N): error "<name>" (<code>) in function "<function>"" as the tracker layer logs it.
std::string failure_line(const char* file, tracker_error_t error, const char* function);

class Harness {
public:
    Harness() : buffer_(new uint8_t[kBufferSize]) { record_into(config_, received); }
    ~Harness() { destroy(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    tracker_config_t& config() { return config_; }
    tracker_error_t create(const std::string& url, tracker_on_connected_t on_connected = nullptr,
                           void* user_data = nullptr, const tracker_custom_alloc_t* alloc = nullptr);
    void destroy();
    uint8_t* buffer() { return buffer_.get(); }

    tracker_t* tracker = nullptr;
    Received received;
    Log log;

private:
    std::unique_ptr<uint8_t[]> buffer_;
    tracker_config_t config_{};
};

}  // namespace irvos::tracker::testing
