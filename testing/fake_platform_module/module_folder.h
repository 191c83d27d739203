// Test fixtures around platform modules: an engine folder of the test's own with its
// "platform_modules" folder, into which built modules are installed with their signatures, and
// the fake module's fake_platmod_ controls, reached through the test's own dlopen of the
// installed file (the same instance the engine loaded, or will load, from it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fake_platform_module/fake_platform_module.h"

namespace irvos::testing {

class ModuleFolder {
public:
    // <temp>/irvos-engine-XXXXXX/platform_modules, mode 0755.
    ModuleFolder();
    ~ModuleFolder();
    ModuleFolder(const ModuleFolder&) = delete;
    ModuleFolder& operator=(const ModuleFolder&) = delete;

    const std::filesystem::path& path() const { return modules_; }
    std::filesystem::path operator/(const std::string& name) const { return modules_ / name; }

    // Copies a built module in under `name` (its own file name when empty), mode 0755, and, with
    // `signed_too`, the signature beside it under the name that pairs with `name`, mode 0644.
    void install(const std::string& built, const std::string& name = "", bool signed_too = true) const;
    // Flips one bit of the installed file at `offset`.
    void tamper(const std::string& name, size_t offset) const;
    void set_mode(const std::string& name, unsigned mode) const;

    // "<name up to and including its last dot>sig".
    static std::string signature_name(const std::string& module_name);

private:
    std::filesystem::path root_;
    std::filesystem::path modules_;
};

// The fake module's controls, bound from the test's own handle on the installed file.
class FakeModuleControl {
public:
    explicit FakeModuleControl(const std::filesystem::path& installed);
    ~FakeModuleControl();
    FakeModuleControl(const FakeModuleControl&) = delete;
    FakeModuleControl& operator=(const FakeModuleControl&) = delete;

    bool bound() const { return bound_; }
    const std::string& error() const { return error_; }

    decltype(&fake_platmod_report) report = nullptr;
    decltype(&fake_platmod_report_on_create) report_on_create = nullptr;
    decltype(&fake_platmod_fail_create) fail_create = nullptr;
    decltype(&fake_platmod_fail_next_subscribe) fail_next_subscribe = nullptr;
    decltype(&fake_platmod_gaze) gaze = nullptr;
    decltype(&fake_platmod_presence) presence = nullptr;
    decltype(&fake_platmod_head_pose) head_pose = nullptr;
    decltype(&fake_platmod_counts) counts = nullptr;
    decltype(&fake_platmod_device_calls) device_calls = nullptr;
    decltype(&fake_platmod_log) log = nullptr;
    decltype(&fake_platmod_clock) clock = nullptr;
    decltype(&fake_platmod_fw_upgrade_allowed) fw_upgrade_allowed = nullptr;

    // A change record: `kind` for `url`, with the given readiness, device information (serial
    // number and model) and the three streams of a connected tracker.
    static platmod_device_change_t change(platmod_device_change_kind_t kind, const std::string& url,
                                          platmod_device_readiness_t readiness = PLATMOD_DEVICE_READINESS_READY,
                                          int64_t timestamp_us = 0);

private:
    void* handle_ = nullptr;
    bool bound_ = false;
    std::string error_;
};

// Whether the running process has the file mapped (loaded).
bool is_mapped(const std::filesystem::path& file);

}  // namespace irvos::testing
