// Counting events with a threshold: a waiter is released when the count of signals reaches
// the threshold; every wait ends with the count at 0.
#include <cerrno>
#include <ctime>

#include "modules/sif/internal/duration.h"
#include "modules/sif/internal/layout.h"

using irvos::sif::ContextLock;

namespace {

// Timed waits measure their deadline on the monotonic clock (the condition variable is made
// with that clock), so a change of the system time neither stretches nor cuts a wait.
timespec deadline_after(uint32_t timeout_us) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return irvos::sif::timespec_from_us(static_cast<uint64_t>(now.tv_sec) * 1'000'000u + timeout_us +
                                        static_cast<uint64_t>(now.tv_nsec) / 1'000u);
}

bool init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        return false;
    }
    const bool made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                      pthread_cond_init(cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return made;
}

// Called with the event's mutex held.
void wait_locked(sif_event* event, int reset) {
    if (reset != 0) {
        event->count = 0;
    }
    while (event->count < event->threshold) {
        pthread_cond_wait(&event->cond, &event->mutex);
    }
    event->count = 0;
}

// Called with the event's mutex held: 0 when released, -1 when the deadline passed first. The
// count is 0 afterwards either way.
int timedwait_locked(sif_event* event, int reset, uint32_t timeout_us) {
    if (reset != 0) {
        event->count = 0;
    }
    const timespec deadline = deadline_after(timeout_us);
    while (event->count < event->threshold) {
        if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) {
            // Signals counted while this waiter took the mutex back still release it.
            const bool released = event->count >= event->threshold;
            event->count = 0;
            return released ? 0 : -1;
        }
    }
    event->count = 0;
    return 0;
}

// Called with the event's mutex held; it is released before a waiter is woken. One condition
// signal per threshold crossing: each event serves a single waiting thread.
void count_and_unlock(sif_event* event) {
    const uint32_t count = ++event->count;
    pthread_mutex_unlock(&event->mutex);
    if (count == event->threshold) {
        pthread_cond_signal(&event->cond);
    }
}

}  // namespace

extern "C" sif_event* sif_event_create(sif_context* context, uint32_t threshold) {
    if (context == nullptr || threshold == 0) {
        return nullptr;
    }
    ContextLock hold(context);
    return irvos::sif::claim_free_slot(context, context->events, context->event_count, [threshold](sif_event& slot) {
        if (!init_monotonic_cond(&slot.cond)) {
            return false;
        }
        if (pthread_mutex_init(&slot.mutex, nullptr) != 0) {
            pthread_cond_destroy(&slot.cond);
            return false;
        }
        slot.count = 0;
        slot.threshold = threshold;
        return true;
    });
}

extern "C" void sif_event_destroy(sif_event* event) {
    if (event == nullptr) {
        return;
    }
    pthread_mutex_destroy(&event->mutex);
    pthread_cond_destroy(&event->cond);
    ContextLock hold(event->context);
    event->in_use = 0;
    event->count = 0;
}

extern "C" sif_context* sif_event_get_context(const sif_event* event) { return event->context; }

extern "C" void sif_simp_event_signal(sif_event* event) {
    pthread_mutex_lock(&event->mutex);
    count_and_unlock(event);
}

extern "C" int sif_simp_event_wait(sif_event* event, int reset) {
    pthread_mutex_lock(&event->mutex);
    wait_locked(event, reset);
    return pthread_mutex_unlock(&event->mutex);
}

extern "C" int sif_simp_event_timedwait(sif_event* event, int reset, uint32_t timeout_us) {
    pthread_mutex_lock(&event->mutex);
    const int result = timedwait_locked(event, reset, timeout_us);
    pthread_mutex_unlock(&event->mutex);
    return result;
}

extern "C" void sif_adv_event_lock(sif_event* event) { pthread_mutex_lock(&event->mutex); }

extern "C" void sif_adv_event_unlock(sif_event* event, int signal) {
    if (signal == 0) {
        pthread_mutex_unlock(&event->mutex);
        return;
    }
    count_and_unlock(event);
}

extern "C" void sif_adv_event_wait(sif_event* event, int reset) { wait_locked(event, reset); }

extern "C" int sif_adv_event_timedwait(sif_event* event, int reset, uint32_t timeout_us) {
    return timedwait_locked(event, reset, timeout_us);
}
