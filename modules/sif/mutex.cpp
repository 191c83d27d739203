// Mutexes claimed from the context's mutex pool.
#include "modules/sif/internal/layout.h"

using irvos::sif::ContextLock;

extern "C" sif_mutex* sif_mutex_create(sif_context* context) {
    if (context == nullptr) {
        return nullptr;
    }
    ContextLock hold(context);
    // If initialisation fails the slot is not marked, so a later call can try it again.
    return irvos::sif::claim_free_slot(context, context->mutexes, context->mutex_count, [](sif_mutex& slot) {
        return pthread_mutex_init(&slot.mutex, nullptr) == 0;
    });
}

extern "C" void sif_mutex_destroy(sif_mutex* mutex) {
    if (mutex == nullptr) {
        return;
    }
    // The context lock keeps the slot from being claimed again until the old mutex is gone. The
    // caller must make sure that no thread holds or awaits it.
    ContextLock hold(mutex->context);
    pthread_mutex_destroy(&mutex->mutex);
    mutex->in_use = 0;
}

extern "C" int sif_mutex_lock(sif_mutex* mutex) { return pthread_mutex_lock(&mutex->mutex); }

extern "C" int sif_mutex_unlock(sif_mutex* mutex) { return pthread_mutex_unlock(&mutex->mutex); }

extern "C" int sif_mutex_try_lock(sif_mutex* mutex) {
    // Every non-zero result becomes 0, so a busy mutex and an error look alike to the caller.
    return pthread_mutex_trylock(&mutex->mutex) == 0 ? 1 : 0;
}

extern "C" sif_context* sif_mutex_get_context(const sif_mutex* mutex) { return mutex->context; }
