// The callback-in-progress flag, per thread and per API context. It is set while a thread hands
// data to a caller's callback or receiver; every entry point that takes a device refuses to run
// while it is set, so a callback cannot re-enter locks its caller holds.
#pragma once

#include <pthread.h>

#include "src/core/api_context.h"

void set_callback_in_progress(irvos_api_t* api, bool in_progress);
// False on a thread that never set it.
bool is_callback_in_progress(irvos_api_t* api);

// Sets this thread's flag for `api` for the scope and then restores the value it had before,
// so that work nested inside a callback (an enumeration called from a callback) leaves the
// flag set for the rest of that callback.
class CallbackInProgressScope {
public:
    explicit CallbackInProgressScope(irvos_api_t* api)
        : api_(api), previous_(is_callback_in_progress(api)) {
        set_callback_in_progress(api_, true);
    }
    ~CallbackInProgressScope() { set_callback_in_progress(api_, previous_); }
    CallbackInProgressScope(const CallbackInProgressScope&) = delete;
    CallbackInProgressScope& operator=(const CallbackInProgressScope&) = delete;

private:
    irvos_api_t* api_;
    bool previous_;
};

// Thin wrappers over a thread-specific key without destructor; the first three report success.
bool create_tls_callback_in_progress(pthread_key_t* key);
bool destroy_tls_callback_in_progress(pthread_key_t* key);
bool tls_flag_set(pthread_key_t* key, int value);
int tls_flag_get(pthread_key_t* key);
