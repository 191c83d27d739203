// Named threads of a sif context. Every thread starts with SIGINT, SIGQUIT and SIGTERM
// blocked, so termination signals reach the process's main thread.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "usb/osal/internal/sif_types.h"
#include "usb/osal/sif.h"

namespace {

// Creates, finds and joins threads kept in a fixed table of slots inside the context. Creation
// checks the arguments, takes the context lock, fills the first free slot and starts a pthread on
// it; the new thread enters through thread_main, which calls the stored procedure with its slot,
// name and user pointer. Lookups by name and the wiping of a joined slot take the same lock. The
// slot's address is the caller's handle until sif_thread_join clears it.
constexpr uint32_t kAllCpus = 0xFFFFFFFFu;
constexpr int kBatchPolicy = 3;  // the policy given to threads of the three lowest levels

void* thread_main(void* argument) {
    auto* thread = static_cast<sif_thread*>(argument);
    thread->procedure(thread, thread->name, thread->user);
    return nullptr;
}

bool attributes_valid(const sif_context* context, const sif_thread_attributes* attributes) {
    if (attributes == nullptr) {
        return true;
    }
    if (attributes->priority_level >= static_cast<uint32_t>(irvos::osal::kPriorityLevels)) {
        return false;
    }
    if (attributes->cpu_mask != kAllCpus) {
        const uint32_t cpus = context->cpu_count;
        // Shifting a 32-bit value by 32 or more is undefined, hence the separate case. With 4 CPUs
        // usable is 0xF: mask 0x11 passes because CPU 0 is in it, mask 0x10 is refused.
        const uint32_t usable = cpus >= 32 ? kAllCpus : ((1u << cpus) - 1u);
        if ((attributes->cpu_mask & usable) == 0) {
            return false;
        }
    }
    return true;
}

// Starts the platform thread for `slot`; the new thread inherits a mask with the termination
// signals blocked, so no signal can reach it before its procedure runs.
bool start_thread(sif_context* context, sif_thread* slot, const sif_thread_attributes* attributes) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGQUIT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    int rc = 0;
    if (attributes == nullptr) {
        rc = pthread_create(&slot->handle, nullptr, thread_main, slot);
    } else {
        pthread_attr_t attr;
        rc = pthread_attr_init(&attr);
        if (rc == 0) {
            if (attributes->stack_size != 0) {
                pthread_attr_setstacksize(&attr, attributes->stack_size);
            }
            // Without root a real-time request is not an error: the thread starts with ordinary
            // scheduling instead.
            const bool realtime = attributes->realtime == 1 && geteuid() == 0;
            if (realtime) {
                sched_param param{};
                param.sched_priority = context->priority_levels[attributes->priority_level];
                // Without PTHREAD_EXPLICIT_SCHED the policy and priority set below would be
                // ignored and the creator's inherited.
                pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
                pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
                pthread_attr_setschedparam(&attr, &param);
            }
            rc = pthread_create(&slot->handle, &attr, thread_main, slot);
            pthread_attr_destroy(&attr);
            // Done after the start and with the result ignored, so a thread that keeps the default
            // policy still counts as created.
            if (rc == 0 && !realtime && attributes->priority_level <= 2) {
                sched_param param{};
                (void)pthread_setschedparam(slot->handle, kBatchPolicy, &param);
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc == 0;
}

}  // namespace

extern "C" {

sif_thread* sif_thread_create(sif_context* context, sif_thread_procedure procedure,
                              const sif_thread_attributes* attributes, const char* name, void* user) {
    if (context == nullptr || procedure == nullptr || name == nullptr || !attributes_valid(context, attributes)) {
        return nullptr;
    }
    sif_thread* result = nullptr;
    pthread_mutex_lock(&context->lock);
    for (uint32_t i = 0; i < context->thread_count; ++i) {
        sif_thread& slot = context->threads[i].value;
        if (slot.in_use != 0) {
            continue;
        }
        // thread_main reads the slot as soon as the thread runs, so these fields must be filled
        // before start_thread.
        slot.context = context;
        slot.procedure = procedure;
        slot.user = user;
        std::strncpy(slot.name, name, kSifThreadNameMax);
        // strncpy writes no terminator when the name fills the whole length.
        slot.name[kSifThreadNameMax] = '\0';
        if (start_thread(context, &slot, attributes)) {
            slot.in_use = 1;
            result = &slot;
        } else {
            std::memset(&slot, 0, sizeof slot);
        }
        break;
    }
    pthread_mutex_unlock(&context->lock);
    return result;
}

sif_thread* sif_thread_get(sif_context* context, const char* name) {
    if (context == nullptr || name == nullptr) {
        return nullptr;
    }
    sif_thread* result = nullptr;
    pthread_mutex_lock(&context->lock);
    for (uint32_t i = 0; i < context->thread_count; ++i) {
        sif_thread& slot = context->threads[i].value;
        if (slot.in_use != 0 && std::strcmp(slot.name, name) == 0) {
            result = &slot;
            break;
        }
    }
    pthread_mutex_unlock(&context->lock);
    return result;
}

sif_context* sif_thread_get_context(const sif_thread* thread) { return thread != nullptr ? thread->context : nullptr; }

void sif_thread_join(sif_thread* thread) {
    if (thread == nullptr || thread->context == nullptr) {
        return;
    }
    // Waits without the lock, so that the ending thread can still create or look up threads in
    // this context; holding it here could deadlock.
    pthread_join(thread->handle, nullptr);
    sif_context* context = thread->context;
    pthread_mutex_lock(&context->lock);
    // Zeroes in_use with the rest, which makes the slot free for the next creation.
    std::memset(thread, 0, sizeof *thread);
    pthread_mutex_unlock(&context->lock);
}

}  // extern "C"
