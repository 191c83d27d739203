// Test fixture: a module context without threads and one device record of it, so a test can
// hand the record's receivers hand-made packets and read what reached the engine's side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vys/src/platform_module_morv/module_context.h"

namespace irvos::platmod::testing {

class RecordFixture {
public:
    static constexpr const char* kUrl = "irvos-itp://IRVOS-MRV40-000000001";

    RecordFixture() {
        module.logging = {keep_line, this};
        module.clock = {[](void*) -> int64_t { return 42; }, nullptr};
        module.device_callback = keep_change;
        module.device_callback_context = this;
        module.os_context = sif_context_create(kModuleMutexes, kModuleEvents, kModuleThreads, nullptr, 0);
        record = new_device_record(&module, kUrl);
    }
    ~RecordFixture() {
        free_device_record(record);
        sif_context_destroy(module.os_context);
    }
    RecordFixture(const RecordFixture&) = delete;
    RecordFixture& operator=(const RecordFixture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<platmod_device_change_t> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    // Whether a line contains `text`.
    bool logged(const std::string& text) const {
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Waits up to `timeout` for `condition` (which may read the fixture), checked whenever
    // something reached the fixture and at least every 20 ms.
    bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }
    void notify() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    platmod_t module{};
    platmod_device_t* record = nullptr;

private:
    static void keep_line(platmod_log_level_t, const char* text, void* fixture) {
        auto* self = static_cast<RecordFixture*>(fixture);
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(text);
        self->changed_.notify_all();
    }
    static void keep_change(platmod_t*, platmod_device_t*, const platmod_device_change_t* change, void* fixture) {
        auto* self = static_cast<RecordFixture*>(fixture);
        std::lock_guard lock(self->mutex_);
        self->changes_.push_back(*change);
        self->changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<platmod_device_change_t> changes_;
};

}  // namespace irvos::platmod::testing
