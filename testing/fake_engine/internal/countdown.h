// A count of outstanding pieces of work that a thread can wait for: each Ticket counts one
// until it is destroyed, wherever that happens (a frame piece written, or dropped with its
// connection).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace irvos::testing::fake_engine {

class Countdown {
public:
    class Ticket {
    public:
        Ticket() = default;
        explicit Ticket(std::shared_ptr<Countdown> countdown);
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        void release();
        std::shared_ptr<Countdown> countdown_;
    };

    // True once every ticket is gone; false when `timeout` passed first (monotonic clock).
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable settled_;
    int outstanding_ = 0;  // guarded by mutex_
};

}  // namespace irvos::testing::fake_engine
