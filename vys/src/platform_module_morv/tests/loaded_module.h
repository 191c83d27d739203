// Test fixture: the built platform module loaded as the engine loads it (dlopen, every platmod_
// function bound by name), with an engine side that records every device change, every log line
// and every gaze point, and waits for them on a monotonic deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::platmod::testing {

inline constexpr std::chrono::seconds kPatience{30};

// The eighteen functions of the interface, bound by name.
struct PlatmodApi {
    uint32_t (*get_api_version)();
    decltype(&platmod_create) create;
    decltype(&platmod_destroy) destroy;
    decltype(&platmod_set_fw_upgrade_allowed) set_fw_upgrade_allowed;
    decltype(&platmod_get_display_area) get_display_area;
    decltype(&platmod_set_display_area) set_display_area;
    decltype(&platmod_calibration_retrieve) calibration_retrieve;
    decltype(&platmod_calibration_apply) calibration_apply;
    decltype(&platmod_gaze_point_subscribe) gaze_point_subscribe;
    decltype(&platmod_gaze_point_unsubscribe) gaze_point_unsubscribe;
    decltype(&platmod_user_presence_subscribe) user_presence_subscribe;
    decltype(&platmod_user_presence_unsubscribe) user_presence_unsubscribe;
    decltype(&platmod_head_pose_subscribe) head_pose_subscribe;
    decltype(&platmod_head_pose_unsubscribe) head_pose_unsubscribe;
    decltype(&platmod_head_pose2_subscribe) head_pose2_subscribe;
    decltype(&platmod_head_pose2_unsubscribe) head_pose2_unsubscribe;
    decltype(&platmod_wearable_subscribe) wearable_subscribe;
    decltype(&platmod_wearable_unsubscribe) wearable_unsubscribe;
};

struct Change {
    platmod_device_t* device;
    platmod_device_change_t change;
    std::thread::id thread;
};

// The engine's side: what the module reported, guarded by one mutex and waited on.
class Engine {
public:
    platmod_logging_t logging();
    platmod_clock_t clock();
    static void device_callback(platmod_t* module, platmod_device_t* device, const platmod_device_change_t* change,
                                void* engine);
    static void gaze_point_callback(const platmod_gaze_point_t* point, void* engine);

    // The value the clock answers from now on.
    void set_clock(int64_t us);

    std::vector<Change> changes() const;
    std::vector<Change> changes_of(const std::string& url) const;
    std::vector<std::string> lines() const;
    size_t gaze_points() const;
    // Whether a line equals `expected` once its "(<line number>)" is read as "(N)".
    bool has_line(const std::string& expected) const;
    size_t count_lines(const std::string& expected) const;
    std::string all_lines() const;

    // Waits until `condition` (called under the engine's lock) holds.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

private:
    static void log_callback(platmod_log_level_t level, const char* text, void* engine);
    static int64_t clock_callback(void* engine);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Change> changes_;
    std::vector<std::string> lines_;
    size_t gaze_points_ = 0;
    int64_t clock_us_ = 1'000'000;
};

// The module library, opened with RTLD_NOW | RTLD_LOCAL as the engine opens it.
class LoadedModule {
public:
    LoadedModule();
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const PlatmodApi& api() const { return api_; }

private:
    void* handle_ = nullptr;
    std::string error_;
    PlatmodApi api_{};
};

// A created module with an engine; destroyed with the object.
class ModuleUnderTest {
public:
    ModuleUnderTest();
    ~ModuleUnderTest();

    platmod_error_t create(uint32_t fw_upgrade_allowed = 1);
    void destroy();
    const PlatmodApi& api() const { return library.api(); }

    // The device of the URL's first report; null when none came.
    platmod_device_t* device_of(const std::string& url) const;
    bool wait_for_change(const std::string& url, platmod_device_change_kind_t kind, size_t nth = 1);

    LoadedModule library;
    Engine engine;
    platmod_t* module = nullptr;
};

// "<file>(N): <level> \"<message>\" in function \"<function>\"" as the module writes it.
std::string line(const char* file, const char* level, const std::string& message, const char* function);

}  // namespace irvos::platmod::testing
