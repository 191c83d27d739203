// The engine folder of a test and the fake module's controls.
#include "testing/fake_platform_module/module_folder.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <type_traits>

namespace irvos::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters inside `pattern` itself, so afterwards the string is the new
// folder's path. If it fails, root_ and modules_ stay empty.
ModuleFolder::ModuleFolder() {
    std::string pattern = (fs::temp_directory_path() / "irvos-engine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    modules_ = root_ / "platform_modules";
    fs::create_directory(modules_);
    // create_directory is subject to the umask; chmod sets exactly 0755.
    chmod(modules_.c_str(), 0755);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ModuleFolder::~ModuleFolder() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

// "libplatmod_fake_v2.so" gives "libplatmod_fake_v2.sig"; a name without a dot gets ".sig"
// appended.
std::string ModuleFolder::signature_name(const std::string& module_name) {
    const size_t dot = module_name.rfind('.');
    return dot == std::string::npos ? module_name + ".sig" : module_name.substr(0, dot + 1) + "sig";
}

void ModuleFolder::install(const std::string& built, const std::string& name, bool signed_too) const {
    const fs::path source(built);
    const std::string target = name.empty() ? source.filename().string() : name;
    fs::copy_file(source, modules_ / target, fs::copy_options::overwrite_existing);
    set_mode(target, 0755);
    if (signed_too) {
        // The source signature is named after the built file, the copy after the target:
        // installing libplatmod_fake_v2.so as other.so copies libplatmod_fake_v2.sig to other.sig.
        // A missing signature makes copy_file throw.
        const fs::path built_signature = source.parent_path() / signature_name(source.filename().string());
        fs::copy_file(built_signature, modules_ / signature_name(target), fs::copy_options::overwrite_existing);
        set_mode(signature_name(target), 0644);
    }
}

// XOR with 1 turns 0x7F into 0x7E, and a second call at the same offset restores the byte. Past
// the end of the file the read fails and nothing is written.
void ModuleFolder::tamper(const std::string& name, size_t offset) const {
    std::fstream file(modules_ / name, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(file.get());
    // Reading moved the position on by one, so it is set back before the write.
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(byte ^ 0x01));
}

// An empty `name` means the module folder itself.
void ModuleFolder::set_mode(const std::string& name, unsigned mode) const {
    chmod((name.empty() ? modules_ : modules_ / name).c_str(), mode);
}

// This handle holds its own reference, so the module stays mapped at least as long as this object
// lives, which matters to a test that checks is_mapped().
FakeModuleControl::FakeModuleControl(const fs::path& installed) {
    handle_ = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        error_ = error != nullptr ? error : "dlopen failed";
        return;
    }
    bound_ = true;
    // Looks up one control and casts the address to the slot's own type. A missing name leaves the
    // slot null but does not stop the binding, so error_ lists all the missing names; check
    // bound() before calling through a slot.
    const auto bind = [&](auto& slot, const char* name) {
        void* address = dlsym(handle_, name);
        if (address == nullptr) {
            bound_ = false;
            error_ += std::string(name) + " missing; ";
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(report, "fake_platmod_report");
    bind(report_on_create, "fake_platmod_report_on_create");
    bind(fail_create, "fake_platmod_fail_create");
    bind(fail_next_subscribe, "fake_platmod_fail_next_subscribe");
    bind(gaze, "fake_platmod_gaze");
    bind(presence, "fake_platmod_presence");
    bind(head_pose, "fake_platmod_head_pose");
    bind(counts, "fake_platmod_counts");
    bind(device_calls, "fake_platmod_device_calls");
    bind(log, "fake_platmod_log");
    bind(clock, "fake_platmod_clock");
    bind(fw_upgrade_allowed, "fake_platmod_fw_upgrade_allowed");
}

FakeModuleControl::~FakeModuleControl() {
    if (handle_ != nullptr) dlclose(handle_);
}

platmod_device_change_t FakeModuleControl::change(platmod_device_change_kind_t kind, const std::string& url,
                                                  platmod_device_readiness_t readiness, int64_t timestamp_us) {
    platmod_device_change_t change{};
    change.kind = kind;
    change.readiness = readiness;
    change.timestamp_us = timestamp_us;
    std::snprintf(change.url, sizeof change.url, "%s", url.c_str());
    // A removal is marked as carrying no device information, although the fields below are filled
    // in either way.
    change.info_valid = kind == PLATMOD_DEVICE_REMOVED ? 0 : 1;
    std::snprintf(change.info.serial_number, sizeof change.info.serial_number, "%s", "MRV40-000000001");
    std::snprintf(change.info.model, sizeof change.info.model, "%s", "MRV40");
    change.streams_valid = 1;
    change.stream_count = 3;
    change.streams[0] = PLATMOD_STREAM_GAZE_POINT;
    change.streams[1] = PLATMOD_STREAM_USER_PRESENCE;
    change.streams[2] = PLATMOD_STREAM_HEAD_POSE;
    return change;
}

// In a maps line the path starts at the first slash and runs to the end. The whole rest must
// match, so a mapped file since deleted, shown with a " (deleted)" suffix, does not count.
bool is_mapped(const fs::path& file) {
    std::ifstream maps("/proc/self/maps");
    const std::string wanted = fs::weakly_canonical(file).string();
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, std::string::npos, wanted) == 0) return true;
    }
    return false;
}

}  // namespace irvos::testing
