// Serial queues: one thread per queue runs the queue's work in submission order.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/internal/queue_impl.h"
#include "platform/dispatch/queue.h"

namespace irvos::dispatch {

namespace {

// Shared by the queue and its thread, so that a thread left to finish on its own (the last
// handle went on that very thread) still has its work list.
struct SerialState {
    explicit SerialState(std::string queue_label) : label(std::move(queue_label)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> pending;  // guarded by mutex
    bool closing = false;      // guarded by mutex; set when the last handle is gone
};

std::string thread_name(const std::string& label) {
    const auto dot = label.rfind('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    return name.empty() ? "dispatch" : name;
}

// Runs the queue's work until the queue is closed and nothing is left.
void serve(const std::shared_ptr<SerialState>& state) {
    internal::set_current_queue(state.get());
    internal::name_this_thread(thread_name(state->label));
    for (;;) {
        Work work;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->closing || !state->pending.empty(); });
            if (state->pending.empty()) {
                return;
            }
            work = std::move(state->pending.front());
            state->pending.pop_front();
        }
        work();
        // `work` ends here and may drop the queue's last handle on this thread.
    }
}

class SerialQueue final : public internal::QueueImpl {
public:
    explicit SerialQueue(std::string label)
        : state_(std::make_shared<SerialState>(std::move(label))), thread_([state = state_] { serve(state); }) {}

    ~SerialQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->wake.notify_one();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // this thread runs what is left and then ends
        } else {
            thread_.join();
        }
    }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Work work) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->pending.push_back(std::move(work));
        }
        state_->wake.notify_one();
    }

    bool is_current() const override { return internal::current_queue() == state_.get(); }

    const std::string& label() const override { return state_->label; }

private:
    std::shared_ptr<SerialState> state_;
    std::thread thread_;
};

}  // namespace

Queue make_serial_queue(std::string label) {
    return Queue(std::make_shared<SerialQueue>(std::move(label)));
}

}  // namespace irvos::dispatch
