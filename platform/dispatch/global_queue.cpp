// The global concurrent queue: a pool of threads shared by the whole process.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/internal/no_destructor.h"
#include "platform/dispatch/internal/queue_impl.h"
#include "platform/dispatch/queue.h"

namespace irvos::dispatch {

namespace {

// Work on this queue may block for a long time (a server's run call), so a new thread
// starts whenever more work waits than threads are idle, up to this many.
constexpr std::size_t kMaxThreads = 64;

class GlobalPool final : public internal::QueueImpl {
public:
    void async(Work work) override {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            if (pending_.size() > idle_ && threads_.size() < kMaxThreads) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    if (threads_.empty()) {
                        pending_.pop_back();
                        throw;
                    }
                    // the threads there are will get to it
                }
            }
        }
        wake_.notify_one();
    }

    // Concurrent work keeps no order, so synchronous work simply runs on the caller's thread.
    void sync(const Work& work) override { work(); }

    bool is_current() const override { return internal::current_queue() == this; }

    const std::string& label() const override { return label_; }

private:
    void serve() {
        internal::set_current_queue(this);
        internal::name_this_thread("irvos-global");
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [&] { return !pending_.empty(); });
                --idle_;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

    const std::string label_ = "global";
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> pending_;         // guarded by mutex_
    std::size_t idle_ = 0;             // guarded by mutex_: threads waiting for work
    std::vector<std::thread> threads_;  // guarded by mutex_; never joined (process lifetime)
};

GlobalPool& pool() {
    static internal::NoDestructor<GlobalPool> instance;
    return instance.get();
}

}  // namespace

Queue global_queue() {
    // A handle that does not own the pool: the pool lives until the process ends.
    return Queue(std::shared_ptr<internal::QueueImpl>(std::shared_ptr<void>(), &pool()));
}

}  // namespace irvos::dispatch
