// The queue handle and the submit-and-wait form of synchronous work shared by every kind.
#include "platform/dispatch/queue.h"

#include <pthread.h>

#include <future>
#include <stdexcept>

#include "platform/dispatch/internal/queue_impl.h"

namespace irvos::dispatch {

namespace internal {

namespace {
thread_local const void* tls_current_queue = nullptr;
}

void set_current_queue(const void* queue) { tls_current_queue = queue; }
const void* current_queue() { return tls_current_queue; }

void name_this_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void QueueImpl::sync(const Work& work) {
    if (is_current()) {
        throw std::logic_error("dispatch: sync onto queue \"" + label() +
                               "\" from its own thread would wait forever");
    }
    // The promise travels with the work, so the worker never touches the caller's stack
    // after the caller has been released.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    async([done, &work] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

}  // namespace internal

Queue::Queue(std::shared_ptr<internal::QueueImpl> impl) : impl_(std::move(impl)) {
    if (!impl_) {
        throw std::invalid_argument("dispatch: a queue handle needs a queue");
    }
}

Queue::~Queue() = default;

void Queue::async(Work work) const {
    if (!work) {
        throw std::invalid_argument("dispatch: empty work submitted to queue \"" + impl_->label() + "\"");
    }
    impl_->async(std::move(work));
}

void Queue::sync_erased(const Work& work) const { impl_->sync(work); }

bool Queue::is_current() const { return impl_->is_current(); }

const std::string& Queue::label() const { return impl_->label(); }

}  // namespace irvos::dispatch
