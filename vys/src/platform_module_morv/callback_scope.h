// Calls into the module from inside one of its own callbacks. The module calls the engine while
// it holds what most of its functions need: the tracker's lock while the tracker library parses
// (gaze, presence and notifications, hence device changes), a device's callback lock while it
// hands over a sample, and the update thread that platmod_destroy joins. Such a call is refused
// with PLATMOD_ERROR_NOT_AVAILABLE instead of deadlocking; platmod.h lists what a callback may
// call. The marks are per thread, so another thread's calls are never refused.
#pragma once

#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::platmod {

// Marks the current thread as running a callback of `module` for the scope's lifetime; scopes
// nest (a callback of one module may call another module that calls back).
class CallbackScope {
public:
    explicit CallbackScope(const platmod_t* module) : module_(module), enclosing_(innermost_) { innermost_ = this; }
    ~CallbackScope() { innermost_ = enclosing_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // Whether this thread is inside a callback of `module`.
    static bool inside(const platmod_t* module) {
        for (const CallbackScope* scope = innermost_; scope != nullptr; scope = scope->enclosing_) {
            if (scope->module_ == module) return true;
        }
        return false;
    }

private:
    const platmod_t* module_;
    const CallbackScope* enclosing_;
    static inline thread_local const CallbackScope* innermost_ = nullptr;
};

// Marks the current thread as running the engine's log function. Lines are written from inside
// every lock of every module, so from there no module may be called at all.
class LogCallbackScope {
public:
    LogCallbackScope() { ++depth_; }
    ~LogCallbackScope() { --depth_; }
    LogCallbackScope(const LogCallbackScope&) = delete;
    LogCallbackScope& operator=(const LogCallbackScope&) = delete;

    static bool inside() { return depth_ > 0; }

private:
    static inline thread_local int depth_ = 0;
};

// True (logged, unless the call comes from the log function) when a function of `module` that
// takes its locks or makes tracker calls is called from inside one of its callbacks; `function`
// names it in the line.
bool refused_inside_callback(const platmod_t* module, const char* function);
// The same for the functions a callback may call: refused only from inside the log function.
bool refused_inside_log_callback(const platmod_t* module, const char* function);

}  // namespace irvos::platmod
