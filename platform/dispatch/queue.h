// Dispatch queues: handles to serial queues, the process-wide global queue and the main
// queue. Work submitted to a queue runs on that queue's thread(s); a serial queue runs its
// work one item at a time in the order it was submitted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace irvos::dispatch {

// One item of work. Work must not let an exception escape when it runs asynchronously: as
// with std::thread, that ends the process. Exceptions of synchronous work reach the caller.
using Work = std::function<void()>;

namespace internal {
class QueueImpl;
}

// A shared handle to a queue. Copies refer to the same queue; a handle is never empty (a
// "moved-from" handle is a copy). A serial queue lives while any handle, pending timer or
// file-system source refers to it; when the last one goes, the queue first runs all its
// pending work and then its thread ends (joined, or detached when the last handle goes on
// the queue's own thread, which then ends by itself after the pending work).
class Queue {
public:
    explicit Queue(std::shared_ptr<internal::QueueImpl> impl);
    Queue(const Queue&) = default;
    Queue& operator=(const Queue&) = default;
    ~Queue();

    // Submits `work` and returns at once. From one thread, items reach a serial queue (and
    // the main queue) in submission order and run in that order. Empty work is refused with
    // std::invalid_argument.
    void async(Work work) const;

    // Runs `work` on the queue, waits for it, and returns its result or rethrows what it
    // threw. On a serial queue the work waits its turn behind earlier items. From a thread
    // that runs this queue's work (a serial queue's own thread; the main thread for the main
    // queue) it would wait forever, so it throws std::logic_error instead. On the global
    // queue the work runs on the calling thread. Mutual sync between two queues (A's work
    // syncs onto B while B's work syncs onto A) deadlocks, as it would anywhere.
    template <class F>
    std::invoke_result_t<F&> sync(F&& work) const;

    // True when the calling thread runs this queue's work: the serial queue's own thread,
    // a thread of the global pool, or the main thread for the main queue.
    bool is_current() const;

    const std::string& label() const;

    friend bool operator==(const Queue& a, const Queue& b) { return a.impl_ == b.impl_; }

private:
    void sync_erased(const Work& work) const;

    std::shared_ptr<internal::QueueImpl> impl_;
};

// A new serial queue with its own thread, named after the label's last dotted part.
Queue make_serial_queue(std::string label);

// The process-wide concurrent queue: a pool of threads that grows while all of them are
// busy (up to 64), so that work which blocks for long (a server's run call) does not starve
// the rest. No order is kept between its items. Its threads live until the process ends.
Queue global_queue();

// The main queue: its work runs only on the process's main thread, when that thread runs the
// main loop or drains the queue (platform/dispatch/main_loop.h).
Queue main_queue();

template <class F>
std::invoke_result_t<F&> Queue::sync(F&& work) const {
    using Result = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<Result>, "sync work returns a value, not a reference");
    if constexpr (std::is_void_v<Result>) {
        sync_erased([&work] { std::invoke(work); });
    } else {
        std::optional<Result> result;
        sync_erased([&work, &result] { result.emplace(std::invoke(work)); });
        return std::move(*result);
    }
}

}  // namespace irvos::dispatch
