// Named threads claimed from the context's thread pool, with optional stack size, priority
// level and real-time policy.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "modules/sif/internal/layout.h"

using irvos::sif::ContextLock;

namespace {

constexpr uint32_t kHighestLevel = 6;
constexpr uint32_t kLowestOrdinaryLevel = 2;  // levels 0..2 run under the batch policy

// Entry of every thread started here: SIGINT, SIGQUIT and SIGTERM stay with the threads that
// this layer did not start.
void* pthread_wrapper_func(void* argument) {
    auto* thread = static_cast<sif_thread*>(argument);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGQUIT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    thread->procedure(thread, thread->name, thread->user_data);
    return nullptr;
}

// True when the attributes ask for something this machine cannot give.
bool attributes_refused(const sif_context* context, const sif_thread_attributes& attributes) {
    if (static_cast<uint32_t>(attributes.priority) > kHighestLevel) {
        return true;
    }
    if (attributes.cpu_mask == SIF_CPU_MASK_ANY) {
        return false;
    }
    if (context->cpu_count <= 0) {
        return true;
    }
    const int32_t usable = context->cpu_count < 32 ? context->cpu_count : 32;
    const uint32_t online_bits = usable == 32 ? SIF_CPU_MASK_ANY : ((1u << usable) - 1u);
    return (attributes.cpu_mask & online_bits) == 0;
}

// Owns prepared POSIX thread attributes.
class PreparedAttributes {
public:
    PreparedAttributes() { ready_ = pthread_attr_init(&attributes_) == 0; }
    ~PreparedAttributes() {
        if (ready_) {
            pthread_attr_destroy(&attributes_);
        }
    }
    PreparedAttributes(const PreparedAttributes&) = delete;
    PreparedAttributes& operator=(const PreparedAttributes&) = delete;

    bool ready() const { return ready_; }
    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_{};
    bool ready_ = false;
};

// Starts the thread with the caller's attributes; false when it did not start.
bool start_with_attributes(sif_thread* slot, const sif_thread_attributes& requested) {
    PreparedAttributes prepared;
    if (!prepared.ready()) {
        return false;
    }
    if (requested.stack_size != 0 && pthread_attr_setstacksize(prepared.get(), requested.stack_size) != 0) {
        return false;
    }
    if (requested.realtime == 1 && getuid() == 0) {
        sched_param parameter{};
        parameter.sched_priority = slot->context->priority_levels[requested.priority];
        return pthread_attr_setinheritsched(prepared.get(), PTHREAD_EXPLICIT_SCHED) == 0 &&
               pthread_attr_setschedpolicy(prepared.get(), SCHED_FIFO) == 0 &&
               pthread_attr_setschedparam(prepared.get(), &parameter) == 0 &&
               pthread_create(&slot->handle, prepared.get(), pthread_wrapper_func, slot) == 0;
    }
    if (pthread_create(&slot->handle, prepared.get(), pthread_wrapper_func, slot) != 0) {
        return false;
    }
    if (static_cast<uint32_t>(requested.priority) <= kLowestOrdinaryLevel) {
        sched_param parameter{};
        (void)pthread_setschedparam(slot->handle, SCHED_BATCH, &parameter);
    }
    return true;
}

}  // namespace

extern "C" sif_thread* sif_thread_create(sif_context* context, sif_thread_proc procedure,
                                         const sif_thread_attributes* attributes, const char* name,
                                         void* user_data) {
    if (procedure == nullptr || context == nullptr || name == nullptr) {
        return nullptr;
    }
    if (attributes != nullptr && attributes_refused(context, *attributes)) {
        return nullptr;
    }
    // The context lock is held across the start; the new thread does not need it.
    ContextLock hold(context);
    return irvos::sif::claim_free_slot(context, context->threads, context->thread_count, [&](sif_thread& slot) {
        slot.user_data = user_data;
        slot.procedure = procedure;
        std::strncpy(slot.name, name, sizeof(slot.name) - 1);
        slot.name[sizeof(slot.name) - 1] = '\0';
        const bool started = attributes == nullptr
                                 ? pthread_create(&slot.handle, nullptr, pthread_wrapper_func, &slot) == 0
                                 : start_with_attributes(&slot, *attributes);
        if (!started) {
            slot = sif_thread{};  // a slot whose start failed stays free
        }
        return started;
    });
}

extern "C" void sif_thread_join(sif_thread* thread) {
    if (thread == nullptr) {
        return;
    }
    pthread_join(thread->handle, nullptr);
    ContextLock hold(thread->context);
    *thread = sif_thread{};
}

extern "C" sif_thread* sif_thread_get(sif_context* context, const char* name) {
    if (context == nullptr || name == nullptr) {
        return nullptr;
    }
    ContextLock hold(context);
    for (int32_t i = 0; i < context->thread_count; ++i) {
        sif_thread* slot = &context->threads[i];
        if (slot->in_use != 0 && std::strcmp(slot->name, name) == 0) {
            return slot;
        }
    }
    return nullptr;
}

extern "C" sif_context* sif_thread_get_context(const sif_thread* thread) { return thread->context; }
