// The callback-in-progress flag on a thread-specific key of the API context.
#include "src/core/callback_flag.h"

#include <cstdint>

// Keeps a per-thread flag in the pointer value of a pthread key, so a callback running on one
// thread does not mark the others. The key must be created before the flag is set or read.
bool create_tls_callback_in_progress(pthread_key_t* key) { return pthread_key_create(key, nullptr) == 0; }

bool destroy_tls_callback_in_progress(pthread_key_t* key) { return pthread_key_delete(*key) == 0; }

bool tls_flag_set(pthread_key_t* key, int value) {
    // The number itself is stored as the pointer, so nothing is allocated and the key needs no
    // destructor.
    return pthread_setspecific(*key, reinterpret_cast<void*>(static_cast<intptr_t>(value))) == 0;
}

int tls_flag_get(pthread_key_t* key) {
    // A thread that never set the flag reads a null pointer, which becomes 0: no callback in
    // progress.
    return static_cast<int>(reinterpret_cast<intptr_t>(pthread_getspecific(*key)));
}

void set_callback_in_progress(irvos_api_t* api, bool in_progress) {
    tls_flag_set(&api->callback_in_progress, in_progress ? 1 : 0);
}

bool is_callback_in_progress(irvos_api_t* api) {
    return tls_flag_get(&api->callback_in_progress) != 0;
}
