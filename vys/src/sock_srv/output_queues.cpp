// Per-client output queues of the socket server and their writer thread.
#include "vys/src/sock_srv/output_queues.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "vys/src/engine_log/engine_log.h"

namespace irvos::vys {
namespace {

// What one queued frame costs beside its bytes: its list node and vector, with their heap headers.
constexpr size_t kFrameCost = 80;

}  // namespace

ssize_t send_available(int socket, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t taken = ::send(socket, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken > 0) {
            sent += static_cast<size_t>(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return -1;  // EPIPE, ECONNRESET, a closed socket: the peer has gone
    }
    return static_cast<ssize_t>(sent);
}

OutputQueues::OutputQueues(size_t max_queued_bytes, const vys_custom_log_t& log, std::function<void()> wake_server)
    : max_queued_bytes_(max_queued_bytes), log_(log), wake_server_(std::move(wake_server)) {}

OutputQueues::~OutputQueues() { stop(); }

bool OutputQueues::start() {
    const int wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeup < 0) return false;
    std::lock_guard lock(mutex_);
    wakeup_ = wakeup;
    try {
        writer_ = std::thread([this] { writer(); });
    } catch (const std::system_error&) {
        ::close(wakeup_);
        wakeup_ = -1;
        return false;
    }
    return true;
}

void OutputQueues::stop() {
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_writer();
        writer_.join();
    }
    if (wakeup_ >= 0) {
        ::close(wakeup_);
        wakeup_ = -1;
    }
}

OutputQueues::Queue* OutputQueues::find(int client) {
    if (client < 0 || static_cast<size_t>(client) >= queues_.size()) return nullptr;
    return &queues_[static_cast<size_t>(client)];
}

void OutputQueues::open(int client, int socket) {
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    if (static_cast<size_t>(client) >= queues_.size()) queues_.resize(static_cast<size_t>(client) + 1);
    Queue& queue = queues_[static_cast<size_t>(client)];
    queue.frames.clear();
    queue.front_sent = queue.queued = 0;
    queue.socket = socket;
    queue.open = socket >= 0;
    queue.drop = false;
}

void OutputQueues::close(int client) {
    std::unique_lock lock(mutex_);
    Queue* queue = find(client);
    if (queue == nullptr) return;
    queue->open = false;
    queue->drop = false;
    // The socket closes after this returns: no write may still be on it.
    written_.wait(lock, [&] { return !queue->writing; });
    discard(*queue);
    queue->socket = -1;
}

void OutputQueues::discard(Queue& queue) {
    if (queue.writing) return;
    queue.frames.clear();
    queue.front_sent = queue.queued = 0;
}

void OutputQueues::give_up(int client, Queue& queue) {
    queue.open = false;
    discard(queue);
    if (!queue.drop) {
        queue.drop = true;
        drops_.push_back(client);
    }
}

void OutputQueues::list(int client, Queue& queue) {
    if (queue.listed) return;
    queue.listed = true;
    waiting_.push_back(client);
    wake_writer();
}

size_t OutputQueues::send(int client, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::unique_lock lock(mutex_);
    Queue* queue = find(client);
    if (queue == nullptr || !queue->open || data == nullptr || size == 0) return 0;
    size_t sent = 0;
    if (queue->frames.empty() && !queue->writing) {
        // Nothing of the client waits: straight to its socket, outside the lock.
        queue->writing = true;
        const int socket = queue->socket;
        lock.unlock();
        const ssize_t taken = send_available(socket, bytes, size);
        lock.lock();
        queue->writing = false;
        written_.notify_all();
        // Frames queued meanwhile were left to the writer, which skips a client being written to.
        if (!queue->frames.empty()) wake_writer();
        if (!queue->open) {
            discard(*queue);
            return 0;
        }
        if (taken < 0) {
            give_up(client, *queue);
            lock.unlock();
            wake_server_();
            return 0;
        }
        sent = static_cast<size_t>(taken);
        if (sent == size) return size;
    }
    const size_t rest = size - sent;
    // The bound counts what a queued frame costs beside its bytes, so that it bounds the memory.
    if (queue->queued + rest + (queue->frames.size() + 1) * kFrameCost > max_queued_bytes_) {
        const size_t waiting = queue->queued;
        give_up(client, *queue);
        lock.unlock();
        VYS_LOG_IN(log_, VYS_LOG_LEVEL_WARNING, "sock_srv_send_to_client",
                   "Client %d takes no data: %zu bytes wait and %zu more came; the client is dropped", client,
                   waiting, rest);
        wake_server_();
        return 0;
    }
    try {
        std::vector<uint8_t> frame(bytes + sent, bytes + size);
        // A frame begun on the socket goes before the ones queued while it was being written.
        if (sent > 0) {
            queue->frames.push_front(std::move(frame));
            queue->front_sent = 0;
        } else {
            queue->frames.push_back(std::move(frame));
        }
    } catch (const std::bad_alloc&) {
        give_up(client, *queue);
        lock.unlock();
        wake_server_();
        return 0;
    }
    queue->queued += rest;
    list(client, *queue);
    return size;
}

void OutputQueues::drop(int client) {
    {
        std::lock_guard lock(mutex_);
        Queue* queue = find(client);
        if (queue == nullptr || !queue->open) return;
        give_up(client, *queue);
    }
    wake_server_();
}

std::vector<int> OutputQueues::take_drops() {
    std::lock_guard lock(mutex_);
    std::vector<int> drops;
    drops.swap(drops_);
    // A client closed meanwhile (its connection ended on its own) is no longer to be dropped.
    std::erase_if(drops, [&](int client) {
        Queue& queue = queues_[static_cast<size_t>(client)];
        const bool still = queue.drop;
        queue.drop = false;
        return !still;
    });
    return drops;
}

bool OutputQueues::flush(std::unique_lock<std::mutex>& lock, int client, Queue& queue) {
    while (queue.open && !queue.writing && !queue.frames.empty()) {
        queue.writing = true;
        const std::vector<uint8_t>& frame = queue.frames.front();  // only its writer pops it
        const size_t offset = queue.front_sent;
        const int socket = queue.socket;
        lock.unlock();
        const ssize_t taken = send_available(socket, frame.data() + offset, frame.size() - offset);
        lock.lock();
        queue.writing = false;
        written_.notify_all();
        if (!queue.open) {
            discard(queue);
            return false;
        }
        if (taken < 0) {
            give_up(client, queue);
            return false;
        }
        queue.queued -= static_cast<size_t>(taken);
        queue.front_sent += static_cast<size_t>(taken);
        if (queue.front_sent < frame.size()) break;  // the socket is full
        queue.frames.pop_front();
        queue.front_sent = 0;
    }
    return queue.open;
}

void OutputQueues::wake_writer() {
    const uint64_t one = 1;
    if (wakeup_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(wakeup_, &one, sizeof one);
    }
}

void OutputQueues::writer() {
    pthread_setname_np(pthread_self(), "sock_srv writer");
    std::vector<pollfd> ready;
    std::vector<int> clients;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wait for the wake-up and for room on every socket with queued bytes.
        ready.assign(1, pollfd{wakeup_, POLLIN, 0});
        clients.clear();
        for (int client : waiting_) {
            const Queue& queue = queues_[static_cast<size_t>(client)];
            if (!queue.open || queue.writing || queue.frames.empty()) continue;
            ready.push_back(pollfd{queue.socket, POLLOUT, 0});
            clients.push_back(client);
        }
        lock.unlock();
        int count;
        do {
            count = ::poll(ready.data(), ready.size(), -1);
        } while (count < 0 && errno == EINTR);
        if ((ready[0].revents & POLLIN) != 0) {
            uint64_t drained = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeup_, &drained, sizeof drained);
        }
        lock.lock();
        bool gone = false;
        for (size_t i = 1; i < ready.size(); ++i) {
            if (ready[i].revents == 0) continue;
            const int client = clients[i - 1];
            gone = !flush(lock, client, queues_[static_cast<size_t>(client)]) || gone;
        }
        // Clients with nothing left, or closed, leave the list; ones a producer is writing to
        // stay, and the producer lists them again when it queues.
        std::erase_if(waiting_, [&](int client) {
            Queue& queue = queues_[static_cast<size_t>(client)];
            const bool done = !queue.open || queue.frames.empty();
            if (done) queue.listed = false;
            return done;
        });
        if (gone) {
            lock.unlock();
            wake_server_();
            lock.lock();
        }
    }
}

}  // namespace irvos::vys
