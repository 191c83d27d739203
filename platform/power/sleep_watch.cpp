// The sleep watch: one thread runs the bus connection (sd-bus objects are used by that thread
// only), turns logind's PrepareForSleep into handler runs on the caller's queue, and takes a
// new lock when a wake-up has been handled. The lock's descriptor is shared with allow_sleep()
// under a mutex.
#include "platform/power/sleep_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/internal/unique_fd.h"
#include "platform/power/internal/logind.h"

namespace irvos::power {

using dispatch::internal::UniqueFd;

struct SleepWatch::State {
    State(SleepHandlers handlers_in, dispatch::Queue queue_in, std::string who_in, std::string why_in)
        : handlers(std::move(handlers_in)), queue(std::move(queue_in)), who(std::move(who_in)), why(std::move(why_in)) {}

    // Asks the bus thread for a new lock.
    void request_relock() {
        relock_wanted = true;
        wake_thread();
    }
    void wake_thread() {
        const uint64_t one = 1;
        (void)!write(wake.get(), &one, sizeof one);
    }

    SleepHandlers handlers;  // used on the queue only
    const dispatch::Queue queue;
    const std::string who;
    const std::string why;
    std::weak_ptr<State> self;  // what work posted to the queue holds

    // The bus thread's own: the connection, whether logind announced a sleep that has not
    // ended, and whether a lock request is on its way.
    internal::Bus bus;
    bool sleeping = false;
    bool inhibit_pending = false;

    std::mutex mutex;
    UniqueFd lock;       // guarded by mutex: the delay lock, when held
    uint64_t cycle = 0;  // guarded by mutex: counts sleeps and wake-ups, so a late allow does nothing

    UniqueFd wake;  // eventfd: stop or relock wanted
    std::atomic<bool> stop{false};
    std::atomic<bool> relock_wanted{false};
    std::thread thread;
};

namespace {

using State = SleepWatch::State;

// Milliseconds until sd-bus's next deadline (absolute, CLOCK_MONOTONIC), -1 for none.
int poll_timeout(sd_bus* bus) {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (until <= now_us) {
        return 0;
    }
    const uint64_t ms = (until - now_us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int on_prepare_for_sleep(sd_bus_message* message, void* user, sd_bus_error*) {
    State& state = *static_cast<State*>(user);
    int starting = 0;
    if (sd_bus_message_read(message, "b", &starting) <= 0) {
        return 0;
    }
    state.sleeping = starting != 0;
    uint64_t cycle = 0;
    {
        std::lock_guard guard(state.mutex);
        cycle = ++state.cycle;
    }
    const std::weak_ptr<State> weak = state.self;
    if (starting != 0) {
        state.queue.async([weak, cycle] {
            if (auto alive = weak.lock(); alive && alive->handlers.will_sleep) {
                alive->handlers.will_sleep(cycle);
            }
        });
    } else {
        // The lock for the next sleep is taken once the wake-up has been handled.
        state.queue.async([weak] {
            if (auto alive = weak.lock()) {
                if (alive->handlers.has_powered_on) {
                    alive->handlers.has_powered_on();
                }
                alive->request_relock();
            }
        });
    }
    return 0;
}

int on_relock_reply(sd_bus_message* reply, void* user, sd_bus_error*) {
    State& state = *static_cast<State*>(user);
    state.inhibit_pending = false;
    std::string reason;
    UniqueFd lock(internal::lock_from_reply(reply, &reason));
    // A lock that arrives after the next sleep was announced would only delay that sleep.
    if (lock.valid() && !state.sleeping) {
        std::lock_guard guard(state.mutex);
        if (!state.lock.valid()) {
            state.lock = std::move(lock);
        }
    }
    return 0;
}

void relock(State& state) {
    if (state.sleeping || state.inhibit_pending) {
        return;
    }
    {
        std::lock_guard guard(state.mutex);
        if (state.lock.valid()) {
            return;
        }
    }
    state.inhibit_pending =
        internal::inhibit_sleep_async(state.bus.get(), state.who, state.why, on_relock_reply, &state) >= 0;
}

// Runs the connection until the watch stops or the connection is lost.
void run(State& state) {
    sd_bus* bus = state.bus.get();
    std::string lost;
    while (!state.stop) {
        int rc = 0;
        while ((rc = sd_bus_process(bus, nullptr)) > 0) {
        }
        const int events = rc < 0 ? rc : sd_bus_get_events(bus);
        if (events < 0) {
            lost = "the bus connection was lost (" + std::string(std::strerror(-events)) + ")";
            break;
        }
        if (state.relock_wanted.exchange(false)) {
            relock(state);
            continue;  // the request may already have something to process
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {state.wake.get(), POLLIN, 0}};
        if (poll(fds, 2, poll_timeout(bus)) < 0 && errno != EINTR) {
            lost = "waiting on the bus failed (" + std::string(std::strerror(errno)) + ")";
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            (void)!read(state.wake.get(), &count, sizeof count);
        }
    }
    if (lost.empty()) {
        return;
    }
    {
        // Nobody would tell this process about the next sleep: do not make the system wait.
        std::lock_guard guard(state.mutex);
        state.lock = UniqueFd();
    }
    const std::weak_ptr<State> weak = state.self;
    state.queue.async([weak, lost] {
        if (auto alive = weak.lock(); alive && alive->handlers.stopped) {
            alive->handlers.stopped(lost);
        }
    });
}

}  // namespace

std::unique_ptr<SleepWatch> SleepWatch::start(const std::string& address, const std::string& who,
                                              const std::string& why, SleepHandlers handlers, dispatch::Queue queue,
                                              std::string* reason) {
    auto state = std::make_shared<State>(std::move(handlers), std::move(queue), who, why);
    state->self = state;
    state->bus = internal::connect(address, reason);
    if (!state->bus) {
        return nullptr;
    }
    // Listening first: a sleep announced while the lock is being taken is not missed (sd-bus
    // keeps it until the thread processes the connection).
    if (const int rc = internal::match_prepare_for_sleep(state->bus.get(), on_prepare_for_sleep, state.get()); rc < 0) {
        *reason = "cannot listen for sleep on the bus (" + std::string(std::strerror(-rc)) + ")";
        return nullptr;
    }
    const int lock = internal::inhibit_sleep(state->bus.get(), who, why, reason);
    if (lock < 0) {
        return nullptr;
    }
    state->lock = UniqueFd(lock);
    state->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake.valid()) {
        *reason = "cannot make the watch's wake-up descriptor (" + std::string(std::strerror(errno)) + ")";
        return nullptr;
    }
    std::unique_ptr<SleepWatch> watch(new SleepWatch());
    watch->state_ = state;
    state->thread = std::thread([raw = state.get()] { run(*raw); });
    return watch;
}

SleepWatch::~SleepWatch() {
    state_->stop = true;
    state_->wake_thread();
    state_->thread.join();
    {
        std::lock_guard guard(state_->mutex);
        state_->lock = UniqueFd();
    }
    state_->handlers = {};
}

void SleepWatch::allow_sleep(uint64_t cycle) {
    std::lock_guard guard(state_->mutex);
    if (cycle == state_->cycle) {
        state_->lock = UniqueFd();
    }
}

}  // namespace irvos::power
