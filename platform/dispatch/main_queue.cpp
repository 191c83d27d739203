// The main queue and its run loop: work queued from any thread, run on the main thread by
// run_main_loop*() or by drain_main_queue() when a Qt event loop drives it.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/dispatch/internal/no_destructor.h"
#include "platform/dispatch/internal/queue_impl.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"

namespace irvos::dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// How often run_main_loop_until looks at its condition while no work arrives, so that a
// condition set by another thread ends the loop without main-queue work to wake it.
constexpr std::chrono::milliseconds kConditionPoll{10};

void require_main_thread(const char* operation) {
    if (!is_main_thread()) {
        throw std::logic_error(std::string("dispatch: ") + operation + " runs main-queue work and needs the main thread");
    }
}

class MainQueue final : public internal::QueueImpl {
public:
    void async(Work work) override {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            if (notifier_ && !notified_) {
                notified_ = true;
                notify = notifier_;
            }
        }
        wake_.notify_one();
        if (notify) {
            notify();
        }
    }

    bool is_current() const override { return is_main_thread(); }

    const std::string& label() const override { return label_; }

    // Runs items until done(), the deadline or a stop; answers done() (false without one).
    bool run(const std::function<bool()>* done, std::optional<Clock::time_point> deadline) {
        for (;;) {
            if (done != nullptr && (*done)()) {
                return true;
            }
            Work work;
            switch (next(deadline, done != nullptr, work)) {
                case Step::run:
                    work();
                    break;
                case Step::check_again:
                    break;
                case Step::end:
                    return done != nullptr && (*done)();
            }
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_requested_ = true;
        }
        wake_.notify_all();
    }

    std::size_t drain() {
        std::size_t waiting = 0;
        {
            std::lock_guard lock(mutex_);
            notified_ = false;
            waiting = pending_.size();
        }
        std::size_t ran = 0;
        for (; ran < waiting; ++ran) {
            Work work;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    break;  // a nested drain inside one of the items took the rest
                }
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
        return ran;
    }

    void set_notifier(std::function<void()> notifier) {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            notifier_ = std::move(notifier);
            notified_ = false;
            if (notifier_ && !pending_.empty()) {
                notified_ = true;
                notify = notifier_;
            }
        }
        if (notify) {
            notify();
        }
    }

private:
    enum class Step { run, check_again, end };

    // Takes the next item into `work`, or says why there is none: the loop is to end (stop or
    // deadline), or a condition set by another thread is due for another look.
    Step next(std::optional<Clock::time_point> deadline, bool polling, Work& work) {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return stop_requested_ || !pending_.empty(); };
        std::optional<Clock::time_point> until = deadline;
        if (polling) {
            const Clock::time_point look_again = Clock::now() + kConditionPoll;
            until = deadline ? std::min(*deadline, look_again) : look_again;
        }
        if (until) {
            wake_.wait_until(lock, *until, ready);
        } else {
            wake_.wait(lock, ready);
        }
        if (stop_requested_) {
            stop_requested_ = false;
            return Step::end;
        }
        if (deadline && Clock::now() >= *deadline) {
            return Step::end;
        }
        if (pending_.empty()) {
            return Step::check_again;
        }
        notified_ = false;  // the loop drains too; the next arrival notifies again
        work = std::move(pending_.front());
        pending_.pop_front();
        return Step::run;
    }

    const std::string label_ = "main";
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> pending_;              // guarded by mutex_
    bool stop_requested_ = false;           // guarded by mutex_
    std::function<void()> notifier_;        // guarded by mutex_
    bool notified_ = false;                 // guarded by mutex_: notifier called since the last drain
};

MainQueue& main_impl() {
    static internal::NoDestructor<MainQueue> instance;
    return instance.get();
}

}  // namespace

bool is_main_thread() { return ::gettid() == ::getpid(); }

Queue main_queue() {
    // A handle that does not own the main queue: it lives until the process ends.
    return Queue(std::shared_ptr<internal::QueueImpl>(std::shared_ptr<void>(), &main_impl()));
}

void run_main_loop() {
    require_main_thread("run_main_loop");
    main_impl().run(nullptr, std::nullopt);
}

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    require_main_thread("run_main_loop_until");
    if (!done) {
        throw std::invalid_argument("dispatch: run_main_loop_until needs a condition");
    }
    return main_impl().run(&done, deadline);
}

void run_main_loop_until(std::chrono::steady_clock::time_point deadline) {
    require_main_thread("run_main_loop_until");
    main_impl().run(nullptr, deadline);
}

void stop_main_loop() { main_impl().stop(); }

void set_main_queue_notifier(std::function<void()> notifier) { main_impl().set_notifier(std::move(notifier)); }

std::size_t drain_main_queue() {
    require_main_thread("drain_main_queue");
    return main_impl().drain();
}

}  // namespace irvos::dispatch
