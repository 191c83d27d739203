// Work that is run on a queue each time it is signalled (a timer tick, a batch of file-system
// events), never twice at once: signals that arrive while a run waits are merged into it, and
// signals that arrive while it runs lead to one more run afterwards. Cancellable.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/queue.h"

namespace irvos::dispatch::internal {

class CoalescedJob : public std::enable_shared_from_this<CoalescedJob> {
public:
    // A job that is not `started` holds its signals until start().
    CoalescedJob(Queue queue, Work work, bool started);

    void set_work(Work work);
    void start();
    void signal();

    // No run starts after this returns. A run under way on another thread is waited for, so
    // that the caller may then release what the work uses; from inside the work itself it
    // returns at once. Releases the work and the queue.
    void cancel();
    bool cancelled() const;

private:
    // Applies `change` under the lock (it answers false to leave things be), then submits a
    // run when one is due.
    template <class Change>
    void update(Change change);
    std::optional<Queue> claim_run_locked();
    void submit(const std::optional<Queue>& target);
    void run();

    mutable std::mutex mutex_;
    std::condition_variable idle_;     // signalled when a run ends
    std::optional<Queue> queue_;       // guarded by mutex_; released by cancel
    std::shared_ptr<Work> work_;       // guarded by mutex_; a run holds its own copy
    bool started_;                     // guarded by mutex_
    bool cancelled_ = false;           // guarded by mutex_
    bool pending_ = false;             // guarded by mutex_: signals not yet handed to a run
    bool scheduled_ = false;           // guarded by mutex_: a run is submitted or running
    bool running_ = false;             // guarded by mutex_
    std::thread::id runner_;           // guarded by mutex_: the thread of the current run
};

}  // namespace irvos::dispatch::internal
