// Outstanding work and the wait for it.
#include "testing/fake_engine/internal/countdown.h"

#include <utility>

namespace irvos::testing::fake_engine {

// Tickets raise and lower a shared count under its mutex, and wait() sleeps until it reads zero.
// Each ticket co-owns the countdown, so one released after a wait timed out still finds it alive.
// With no tickets out, wait() returns true at once.
Countdown::Ticket::Ticket(std::shared_ptr<Countdown> countdown) : countdown_(std::move(countdown)) {
    if (countdown_) {
        std::lock_guard lock(countdown_->mutex_);
        ++countdown_->outstanding_;
    }
}

Countdown::Ticket& Countdown::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        countdown_ = std::move(other.countdown_);
    }
    return *this;
}

Countdown::Ticket::~Ticket() { release(); }

void Countdown::Ticket::release() {
    // A moved-from ticket is empty, so one piece of work is counted down once.
    if (!countdown_) {
        return;
    }
    {
        std::lock_guard lock(countdown_->mutex_);
        --countdown_->outstanding_;
    }
    countdown_->settled_.notify_all();
    // Comes after the notify, since dropping the last reference destroys the countdown.
    countdown_.reset();
}

bool Countdown::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, timeout, [this] { return outstanding_ == 0; });
}

}  // namespace irvos::testing::fake_engine
