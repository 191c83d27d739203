/*
 * Loads the platform module at run time and plays the engine towards it, so tests can observe what
 * it reports. LoadedModule opens the library and binds its functions; ModuleUnderTest::create then
 * hands the module the Engine callbacks with the engine as their context. Those callbacks append
 * to the engine's records under one mutex and wake waiters, while tests read copies or block in
 * wait_until. The module has to be destroyed while both the engine and the library still exist.
 */
#include "vys/src/platform_module_morv/tests/loaded_module.h"

#include <dlfcn.h>


namespace irvos::platmod::testing {
namespace {

// The function type is deduced from the slot being filled, so the cast always matches it. A
// missing name adds to the error text instead of replacing it, so several failures can be reported
// together.
template <typename Function>
bool bind(void* handle, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(dlsym(handle, name));
    if (out == nullptr) error.append("missing ").append(name).append("; ");
    return out != nullptr;
}

// The first "(<digits>)" read as "(N)".
std::string numberless(const std::string& text) {
    // A "(" not followed by digits and ")" is passed over, so "f(x)(12)" becomes "f(x)(N)" and
    // "()" stays. Only the first match is replaced: a numeric error code in parentheses later in
    // the line keeps its digits and can still be compared.
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t end = open + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > open + 1 && end < text.size() && text[end] == ')') {
            return text.substr(0, open) + "(N)" + text.substr(end + 1);
        }
    }
    return text;
}

}  // namespace

// The result has the form numberless gives a logged line, so it can be passed to has_line and
// count_lines directly. For example a.cpp, error, m and f give: a.cpp(N): error "m" in function
// "f".
std::string line(const char* file, const char* level, const std::string& message, const char* function) {
    return std::string(file) + "(N): " + level + " \"" + message + "\" in function \"" + function + "\"";
}

// The context is this object's address, so the engine must outlive every module created with it.
platmod_logging_t Engine::logging() { return {log_callback, this}; }
platmod_clock_t Engine::clock() { return {clock_callback, this}; }

void Engine::device_callback(platmod_t*, platmod_device_t* device, const platmod_device_change_t* change,
                             void* context) {
    auto* engine = static_cast<Engine*>(context);
    std::lock_guard lock(engine->mutex_);
    // The change is copied, but the device pointer is kept as it came. The thread id is taken
    // inside the callback, so it names the thread the module reported on.
    engine->changes_.push_back({device, *change, std::this_thread::get_id()});
    engine->changed_.notify_all();
}

void Engine::gaze_point_callback(const platmod_gaze_point_t*, void* context) {
    auto* engine = static_cast<Engine*>(context);
    std::lock_guard lock(engine->mutex_);
    ++engine->gaze_points_;
    engine->changed_.notify_all();
}

void Engine::log_callback(platmod_log_level_t, const char* text, void* context) {
    auto* engine = static_cast<Engine*>(context);
    std::lock_guard lock(engine->mutex_);
    engine->lines_.emplace_back(text);
    engine->changed_.notify_all();
}

int64_t Engine::clock_callback(void* context) {
    auto* engine = static_cast<Engine*>(context);
    std::lock_guard lock(engine->mutex_);
    return engine->clock_us_;
}

void Engine::set_clock(int64_t us) {
    std::lock_guard lock(mutex_);
    clock_us_ = us;
}

std::vector<Change> Engine::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::vector<Change> Engine::changes_of(const std::string& url) const {
    std::vector<Change> found;
    // Walks a copy taken under the lock, so the mutex is not held while URLs are compared.
    for (const Change& change : changes()) {
        if (url == change.change.url) found.push_back(change);
    }
    return found;
}

std::vector<std::string> Engine::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t Engine::gaze_points() const {
    std::lock_guard lock(mutex_);
    return gaze_points_;
}

size_t Engine::count_lines(const std::string& expected) const {
    size_t n = 0;
    for (const std::string& text : lines()) n += numberless(text) == expected ? 1 : 0;
    return n;
}

bool Engine::has_line(const std::string& expected) const { return count_lines(expected) > 0; }

std::string Engine::all_lines() const {
    std::string all;
    for (const std::string& text : lines()) all += text + "\n";
    return all;
}

// Conditions read the engine through its accessors, which take the lock themselves; a change
// that slips in between is seen at the next check, at most 20 ms later.
bool Engine::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout. It must run without mutex_ held: the accessors lock it, and a std::mutex
    // cannot be locked twice by one thread.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

LoadedModule::LoadedModule() {
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the
    // load rather than a later call. RTLD_LOCAL keeps its symbols from satisfying libraries loaded
    // afterwards.
    handle_ = dlopen(PLATMOD_MORV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    PlatmodApi& a = api_;
    // The single & is deliberate: unlike && it evaluates every bind, so error_ ends up naming all
    // missing functions and not just the first.
    const bool all = bind(handle_, "platmod_get_api_version", a.get_api_version, error_) &
                     bind(handle_, "platmod_create", a.create, error_) &
                     bind(handle_, "platmod_destroy", a.destroy, error_) &
                     bind(handle_, "platmod_set_fw_upgrade_allowed", a.set_fw_upgrade_allowed, error_) &
                     bind(handle_, "platmod_get_display_area", a.get_display_area, error_) &
                     bind(handle_, "platmod_set_display_area", a.set_display_area, error_) &
                     bind(handle_, "platmod_calibration_retrieve", a.calibration_retrieve, error_) &
                     bind(handle_, "platmod_calibration_apply", a.calibration_apply, error_) &
                     bind(handle_, "platmod_gaze_point_subscribe", a.gaze_point_subscribe, error_) &
                     bind(handle_, "platmod_gaze_point_unsubscribe", a.gaze_point_unsubscribe, error_) &
                     bind(handle_, "platmod_user_presence_subscribe", a.user_presence_subscribe, error_) &
                     bind(handle_, "platmod_user_presence_unsubscribe", a.user_presence_unsubscribe, error_) &
                     bind(handle_, "platmod_head_pose_subscribe", a.head_pose_subscribe, error_) &
                     bind(handle_, "platmod_head_pose_unsubscribe", a.head_pose_unsubscribe, error_) &
                     bind(handle_, "platmod_head_pose2_subscribe", a.head_pose2_subscribe, error_) &
                     bind(handle_, "platmod_head_pose2_unsubscribe", a.head_pose2_unsubscribe, error_) &
                     bind(handle_, "platmod_wearable_subscribe", a.wearable_subscribe, error_) &
                     bind(handle_, "platmod_wearable_unsubscribe", a.wearable_unsubscribe, error_);
    if (!all) {
        // One missing function rejects the whole library. Pointers already bound stay in api_ but
        // no longer lead anywhere, so loaded() must be checked before api() is used.
        dlclose(handle_);
        handle_ = nullptr;
    }
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

ModuleUnderTest::ModuleUnderTest() = default;

// This body runs before the members are destroyed, and they go in reverse order: the engine, then
// the library. The module is thus gone before its callback context and its code are.
ModuleUnderTest::~ModuleUnderTest() { destroy(); }

platmod_error_t ModuleUnderTest::create(uint32_t fw_upgrade_allowed) {
    if (!library.loaded()) return PLATMOD_ERROR_NOT_AVAILABLE;
    return api().create(PLATMOD_MORV_PATH, Engine::device_callback, &engine, fw_upgrade_allowed, engine.logging(),
                        engine.clock(), &module);
}

// Clearing the pointer lets a test destroy the module early without the destructor doing it again.
// After a failed load it is still null, so the unbound function is not called.
void ModuleUnderTest::destroy() {
    if (module != nullptr) api().destroy(module);
    module = nullptr;
}

platmod_device_t* ModuleUnderTest::device_of(const std::string& url) const {
    const std::vector<Change> changes = engine.changes_of(url);
    return changes.empty() ? nullptr : changes.front().device;
}

bool ModuleUnderTest::wait_for_change(const std::string& url, platmod_device_change_kind_t kind, size_t nth) {
    // Counts from the engine's first record, not from this call, so earlier reports count. If a
    // URL reported kinds A, B, A, then nth = 2 for A holds at the third report.
    return engine.wait_until([&] {
        size_t seen = 0;
        for (const Change& change : engine.changes_of(url)) seen += change.change.kind == kind ? 1 : 0;
        return seen >= nth;
    });
}

}  // namespace irvos::platmod::testing
