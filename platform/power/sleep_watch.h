// The system's sleep and wake-up, as systemd-logind announces them on the message bus. The
// watch holds a "delay" inhibitor lock for sleep, so the system waits for it before
// sleeping: when logind says the system is about to sleep, the watch runs `will_sleep` on
// the caller's queue, and the system sleeps once allow_sleep() drops the lock (or logind's
// InhibitDelayMaxSec passes). After wake-up it runs `has_powered_on` and then takes a new
// lock for the next sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/queue.h"

namespace irvos::power {

struct SleepHandlers {
    // The system is about to sleep. `cycle` names this sleep for allow_sleep().
    std::function<void(uint64_t cycle)> will_sleep;
    // The system woke up (or a sleep it announced did not happen).
    std::function<void()> has_powered_on;
    // The watch stopped working (the bus connection was lost); nothing more arrives, and the
    // lock has been dropped so that the system does not wait for this process.
    std::function<void(const std::string& reason)> stopped;
};

class SleepWatch {
public:
    // Connects to the bus at `address`, listens for logind's PrepareForSleep signal (only from
    // the owner of logind's name) and takes a delay lock for sleep on behalf of `who`, giving
    // `why`. The handlers run on `queue`; the watch must be destroyed on that queue's thread.
    // Null, with `reason` set, when there is no bus there or logind does not give the lock.
    static std::unique_ptr<SleepWatch> start(const std::string& address, const std::string& who,
                                             const std::string& why, SleepHandlers handlers,
                                             dispatch::Queue queue, std::string* reason);

    // Stops listening and drops the lock; no handler runs afterwards.
    ~SleepWatch();
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Drops the lock taken for the sleep that `cycle` names, so the system may sleep. From any
    // thread; a call for an earlier sleep does nothing.
    void allow_sleep(uint64_t cycle);

    struct State;

private:
    SleepWatch() = default;

    std::shared_ptr<State> state_;
};

}  // namespace irvos::power
