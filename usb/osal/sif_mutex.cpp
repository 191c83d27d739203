// Pooled mutexes of a sif context. There is deliberately no try-lock in this build.
#include <pthread.h>

#include "usb/osal/internal/sif_types.h"
#include "usb/osal/sif.h"

extern "C" {

// Lends out mutexes from the context's fixed slots: creation claims the first free slot under the
// context's lock, destruction gives it back for reuse, and creation returns null when no slot is
// free.
sif_mutex* sif_mutex_create(sif_context* context) {
    if (context == nullptr) {
        return nullptr;
    }
    sif_mutex* result = nullptr;
    pthread_mutex_lock(&context->lock);
    for (uint32_t i = 0; i < context->mutex_count; ++i) {
        sif_mutex& slot = context->mutexes[i].value;
        if (slot.in_use == 0) {
            if (pthread_mutex_init(&slot.mutex, nullptr) == 0) {
                slot.context = context;
                slot.in_use = 1;
                result = &slot;
            }
            // A failed pthread_mutex_init also ends the search, so later free slots are not tried.
            break;
        }
    }
    pthread_mutex_unlock(&context->lock);
    return result;
}

void sif_mutex_destroy(sif_mutex* mutex) {
    if (mutex == nullptr || mutex->context == nullptr) {
        return;
    }
    sif_context* context = mutex->context;
    pthread_mutex_lock(&context->lock);
    // Checked under the context's lock, so a repeated destroy of a free slot does nothing. The
    // mutex must not be held at this point.
    if (mutex->in_use != 0) {
        pthread_mutex_destroy(&mutex->mutex);
        mutex->in_use = 0;
    }
    pthread_mutex_unlock(&context->lock);
}

void sif_mutex_lock(sif_mutex* mutex) {
    // A null mutex is skipped, so the caller then runs without any locking.
    if (mutex != nullptr) {
        pthread_mutex_lock(&mutex->mutex);
    }
}

void sif_mutex_unlock(sif_mutex* mutex) {
    if (mutex != nullptr) {
        pthread_mutex_unlock(&mutex->mutex);
    }
}

sif_context* sif_mutex_get_context(const sif_mutex* mutex) { return mutex != nullptr ? mutex->context : nullptr; }

}  // extern "C"
