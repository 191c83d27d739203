// Counting events of a sif context: a waiter is released when the signal count reaches the
// event's threshold, and waiting clears the count. Deadlines run on CLOCK_MONOTONIC so that
// a change of the system time neither stretches nor cuts a wait.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "usb/osal/internal/sif_types.h"
#include "usb/osal/sif.h"

namespace {

// Hands out event slots from a context and lets threads wait until enough signals have been
// counted. The count is changed under the event's own mutex, while the context's lock guards the
// claiming and freeing of slots. The simple calls take the event's mutex themselves and build on
// the advanced ones, whose waits expect it to be held already. A wait ends by setting the count to
// zero, whether it was released or timed out.
timespec monotonic_deadline(uint64_t timeout_us) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t total_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000u +
                              static_cast<uint64_t>(now.tv_nsec) / 1'000u + timeout_us;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(total_us / 1'000'000u);
    // Splitting the microsecond total keeps tv_nsec below one second: 10.9 s plus 250000 us gives
    // 11 s and 150000000 ns.
    deadline.tv_nsec = static_cast<long>((total_us % 1'000'000u) * 1'000u);
    return deadline;
}

bool init_event(sif_event& event) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        return false;
    }
    // The condition must use the same clock as monotonic_deadline, or timed waits would compare
    // unrelated times.
    bool ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&event.condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!ok) {
        return false;
    }
    if (pthread_mutex_init(&event.mutex, nullptr) != 0) {
        pthread_cond_destroy(&event.condition);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

sif_event* sif_event_create(sif_context* context, int32_t threshold) {
    if (context == nullptr || threshold < 1) {
        return nullptr;
    }
    sif_event* result = nullptr;
    pthread_mutex_lock(&context->lock);
    for (uint32_t i = 0; i < context->event_count; ++i) {
        sif_event& slot = context->events[i].value;
        if (slot.in_use == 0) {
            if (init_event(slot)) {
                slot.context = context;
                slot.threshold = threshold;
                slot.count = 0;
                slot.in_use = 1;
                result = &slot;
            }
            // The search ends at the first free slot; if its setup failed, the result is null.
            break;
        }
    }
    pthread_mutex_unlock(&context->lock);
    return result;
}

void sif_event_destroy(sif_event* event) {
    if (event == nullptr || event->context == nullptr || event->in_use == 0) {
        return;
    }
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    sif_context* context = event->context;
    pthread_mutex_lock(&context->lock);
    // Cleared last, so that sif_event_create cannot claim the slot while its old pthread objects
    // are still being destroyed.
    event->in_use = 0;
    event->count = 0;
    pthread_mutex_unlock(&context->lock);
}

sif_context* sif_event_get_context(const sif_event* event) { return event != nullptr ? event->context : nullptr; }

void sif_adv_event_lock(sif_event* event) { pthread_mutex_lock(&event->mutex); }

void sif_adv_event_unlock(sif_event* event, int signal) {
    uint32_t count = 0;
    if (signal != 0) {
        // Copied under the mutex, because a waiter may clear the count right after the unlock.
        count = ++event->count;
    }
    pthread_mutex_unlock(&event->mutex);
    // With threshold 3 the first two signals wake nobody and the third wakes one waiter.
    if (signal != 0 && count == static_cast<uint32_t>(event->threshold)) {
        pthread_cond_signal(&event->condition);
    }
}

void sif_simp_event_signal(sif_event* event) {
    sif_adv_event_lock(event);
    sif_adv_event_unlock(event, 1);
}

void sif_adv_event_wait(sif_event* event, int reset) {
    // With reset 0, signals that came before the wait still count.
    if (reset != 0) {
        event->count = 0;
    }
    while (event->count < static_cast<uint32_t>(event->threshold)) {
        pthread_cond_wait(&event->condition, &event->mutex);
    }
    // Surplus is dropped too: five signals at threshold 3 leave 0, not 2.
    event->count = 0;
}

int sif_adv_event_timedwait(sif_event* event, int reset, uint64_t timeout_us) {
    if (reset != 0) {
        event->count = 0;
    }
    // Computed once, so early wake-ups do not lengthen the wait.
    const timespec deadline = monotonic_deadline(timeout_us);
    while (event->count < static_cast<uint32_t>(event->threshold)) {
        if (pthread_cond_timedwait(&event->condition, &event->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    // The count decides, not the timeout: a last signal arriving at the deadline still returns 0.
    const int result = event->count >= static_cast<uint32_t>(event->threshold) ? 0 : -1;
    event->count = 0;
    return result;
}

void sif_simp_event_wait(sif_event* event, int reset) {
    sif_adv_event_lock(event);
    sif_adv_event_wait(event, reset);
    pthread_mutex_unlock(&event->mutex);
}

int sif_simp_event_timedwait(sif_event* event, int reset, uint64_t timeout_us) {
    sif_adv_event_lock(event);
    const int result = sif_adv_event_timedwait(event, reset, timeout_us);
    pthread_mutex_unlock(&event->mutex);
    return result;
}

}  // extern "C"
