// The socket server's poll thread: accepting, the client-type handshake of the Unix socket,
// reading commands and time-synchronisation requests, and closing connections.
#include "testing/tracker_emulator/internal/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/paths/paths.h"
#include "testing/tracker_emulator/internal/emulator_core.h"

namespace irvos::testing {
namespace {

// Serves all sockets from one poll thread, which accepts, reads and closes connections while other
// threads may queue output. Work for that thread is posted under work_mutex_, the connection table
// has connections_mutex_, and each connection's output has its own mutex; wake() interrupts the
// poll through an eventfd. A Unix client's first byte chooses its role, whereas a TCP client
// starts as a command client. Command bytes go to the connection's session, and
// time-synchronisation requests are answered here, at once or through the core's timer.
constexpr uint8_t kCommandClient = 1;
constexpr uint8_t kTimesyncClient = 3;
constexpr size_t kTimesyncPacket = 18;
constexpr size_t kReadSize = 65536;

}  // namespace

SocketServer::SocketServer(std::shared_ptr<EmulatorCore> core)
    : core_(std::move(core)), tcp_address_(core_->config().tcp_address), read_buffer_(kReadSize) {
    if (core_->config().unix_socket) {
        socket_path_ = paths::in_run_dir("IRVOS-" + core_->config().serial).string();
    }
}

SocketServer::~SocketServer() { stop(); }

bool SocketServer::start(std::string* error) {
    wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_.valid()) {
        *error = "cannot make an eventfd";
        return false;
    }
    // The thread starts only after the listeners are open, so opening them needs no hand-over. On
    // failure this also undoes a Unix socket that opened before the network part failed.
    if (!open_listeners(error)) {
        close_listeners(true);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// The flag and the wake end the loop, and the join comes before the closing, so nothing polls a
// descriptor while it is closed here. A second call finds nothing left to do. It must not be
// called on the poll thread, which cannot join itself.
void SocketServer::stop() {
    {
        std::lock_guard lock(work_mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    close_all_connections();
    close_listeners(true);
}

// Callable from any thread. The eventfd adds up its writes, so several wakes before the next poll
// cost one round.
void SocketServer::wake() {
    if (wake_fd_.valid()) {
        const uint64_t one = 1;
        (void)!::write(wake_fd_.get(), &one, sizeof one);
    }
}

// Runs the work on the poll thread and returns when it is done. Before start(), or when already on
// the poll thread, it runs in place, since waiting there would block the thread that has to do the
// work. Once stopping, the work is dropped.
void SocketServer::run_on_poll_thread(const std::function<void()>& work) {
    std::unique_lock lock(work_mutex_);
    if (stopping_) {
        return;
    }
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
        lock.unlock();
        work();
        return;
    }
    work_.push_back(work);
    // Work runs in posting order, so a count is enough to wait on: after four earlier posts this
    // ticket is 5, and the wait ends when five are finished.
    const uint64_t ticket = ++work_posted_;
    lock.unlock();
    wake();
    lock.lock();
    work_done_.wait(lock, [&] { return work_finished_ >= ticket; });
}

void SocketServer::drop_connections() {
    run_on_poll_thread([this] { close_all_connections(); });
}

void SocketServer::close_all_connections() {
    // The ids are copied first because close_connection() takes connections_mutex_ itself and
    // erases from the map being walked.
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(connections_mutex_);
        for (const auto& [id, connection] : connections_) {
            ids.push_back(id);
        }
    }
    for (uint64_t id : ids) {
        close_connection(id);
    }
}

size_t SocketServer::connection_count() const {
    std::lock_guard lock(connections_mutex_);
    return connections_.size();
}

// The shared pointer keeps the object alive even if the connection is closed meanwhile, so users
// must lock its mutex and check fd before writing.
std::shared_ptr<SocketServer::Connection> SocketServer::find(uint64_t id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second;
}

void SocketServer::run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    for (;;) {
        {
            std::unique_lock lock(work_mutex_);
            while (!work_.empty()) {
                std::function<void()> work = std::move(work_.front());
                work_.pop_front();
                // Unlocked so that the work can take other locks and threads can go on posting.
                lock.unlock();
                work();
                lock.lock();
                ++work_finished_;
                work_done_.notify_all();
            }
            // Tested only when the queue is empty, so that callers waiting in run_on_poll_thread()
            // are released before the thread ends.
            if (stopping_) {
                return;
            }
        }
        fds.clear();
        polled.clear();
        // Slots are fixed: 0 is the eventfd, 1 Unix, 2 TCP, 3 UDP. Connections follow from 4, so
        // polled[i] belongs to fds[4 + i], and both lists must be filled in the same order.
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        for (int listener : {unix_listener_.get(), tcp_listener_.get(), udp_socket_.get()}) {
            fds.push_back({listener, POLLIN, 0});  // a closed one (-1) is skipped by poll
        }
        {
            std::lock_guard lock(connections_mutex_);
            for (const auto& [id, connection] : connections_) {
                polled.push_back(connection);
            }
        }
        // Wait for data, for room to write what is due, and until the next paced piece is due.
        int timeout_ms = -1;
        const Clock::time_point now = Clock::now();
        for (const auto& c : polled) {
            short events = POLLIN;
            std::lock_guard lock(c->mutex);
            if (!c->queue.empty()) {
                // Chunks leave in order, so the front one alone decides: if due, ask for POLLOUT;
                // if not, shorten the timeout.
                const Clock::time_point due = c->queue.front().not_before;
                if (due <= now) {
                    events |= POLLOUT;
                } else {
                    // Rounded up, so a piece due in 0.4 ms waits 1 ms; rounding down to 0 would
                    // make the loop spin until then.
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                    timeout_ms = timeout_ms < 0 ? static_cast<int>(wait) : std::min(timeout_ms, static_cast<int>(wait));
                }
            }
            fds.push_back({c->fd.get(), events, 0});
        }
        if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
            continue;  // EINTR: look again
        }
        if (fds[0].revents != 0) {
            // Reading resets the counter; otherwise every later poll would return at once.
            uint64_t count = 0;
            (void)!::read(wake_fd_.get(), &count, sizeof count);
        }
        if (fds[1].revents != 0) {
            accept_all(unix_listener_.get(), Way::kUnix);
        }
        if (fds[2].revents != 0) {
            accept_all(tcp_listener_.get(), Way::kTcp);
        }
        if (fds[3].revents != 0) {
            read_datagrams();
        }
        // Walks the list taken before the poll, so connections accepted just above wait for the
        // next round.
        for (size_t i = 0; i < polled.size(); ++i) {
            const std::shared_ptr<Connection>& c = polled[i];
            const short revents = fds[4 + i].revents;
            {
                std::lock_guard lock(c->mutex);
                flush_locked(*c);  // what the socket took room for, and paced pieces now due
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                read_connection(c);
            }
            bool broken = false;
            {
                // Set by flush_locked() above or by enqueue() on another thread, which leave the
                // closing to this thread.
                std::lock_guard lock(c->mutex);
                broken = c->broken;
            }
            if (broken) {
                close_connection(c->id);
            }
        }
    }
}

// The listener does not block, so the loop takes every pending client and ends when accept4 fails.
void SocketServer::accept_all(int listener, Way way) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        auto c = std::make_shared<Connection>();
        c->id = core_->new_connection_id();
        c->way = way;
        c->fd.reset(fd);
        if (way == Way::kTcp) {
            // A network tracker's TCP port carries commands only, without a handshake.
            c->role = Role::kCommand;
            c->session = core_->open_session(weak_from_this(), c->id, c->id, way);
            core_->log_connection(EntryKind::kConnected, way, c->id, kCommandClient);
        }
        std::lock_guard lock(connections_mutex_);
        // std::move is only a cast here; c is emptied by the assignment itself, after c->id has
        // been read.
        connections_[c->id] = std::move(c);
    }
}

void SocketServer::read_connection(const std::shared_ptr<Connection>& c) {
    // One read per round keeps a busy client from starving the others; poll reports any remaining
    // data again.
    const ssize_t n = ::recv(c->fd.get(), read_buffer_.data(), read_buffer_.size(), 0);
    if (n > 0) {
        handle_bytes(c, std::span<const uint8_t>(read_buffer_.data(), static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_connection(c->id);
    }
}

// Needs at least one byte, because the handshake reads bytes[0].
void SocketServer::handle_bytes(const std::shared_ptr<Connection>& c, std::span<const uint8_t> bytes) {
    switch (c->role) {
        case Role::kHandshake: {
            const uint8_t type = bytes[0];
            core_->log_connection(EntryKind::kConnected, c->way, c->id, type);
            if (type == kCommandClient) {
                c->role = Role::kCommand;
                c->session = core_->open_session(weak_from_this(), c->id, c->id, c->way);
            } else if (type == kTimesyncClient) {
                c->role = Role::kTimesync;
            } else {
                close_connection(c->id);  // firmware push, SCP and the rest are not emulated
                return;
            }
            // The type byte may arrive together with the first request: of 19 bytes, 18 are
            // handled again under the new role.
            if (bytes.size() > 1) {
                handle_bytes(c, bytes.subspan(1));
            }
            return;
        }
        case Role::kCommand:
            c->session->feed(bytes);
            return;
        case Role::kTimesync:
            c->timesync_input.insert(c->timesync_input.end(), bytes.begin(), bytes.end());
            // Requests can be split or joined on a byte stream: 40 bytes give two requests of 18
            // and leave 4 for later.
            while (c->timesync_input.size() >= kTimesyncPacket) {
                const std::vector<uint8_t> request(c->timesync_input.begin(),
                                                   c->timesync_input.begin() + kTimesyncPacket);
                c->timesync_input.erase(c->timesync_input.begin(), c->timesync_input.begin() + kTimesyncPacket);
                auto reply = core_->answer_timesync(request, c->way, c->id);
                if (!reply) {
                    continue;
                }
                if (reply->delay.count() > 0) {
                    // Holds a weak pointer and the id, so a late reply keeps nothing alive and is
                    // dropped if the server or the connection has gone. This needs the server to
                    // be owned by a shared_ptr.
                    core_->later(reply->delay, [weak = weak_from_this(), id = c->id, bytes = reply->bytes] {
                        if (auto server = weak.lock()) {
                            server->send(id, bytes, WriteMode::kWhole);
                        }
                    });
                } else {
                    send(c->id, reply->bytes, WriteMode::kWhole);
                }
            }
            return;
    }
}

void SocketServer::read_datagrams() {
    uint8_t buffer[64];
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t n = recvfrom(udp_socket_.get(), buffer, sizeof buffer, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&peer), &length);
        if (n < 0) {
            return;
        }
        // MSG_TRUNC reports a datagram's real size: an oversized one is no request.
        const size_t size = static_cast<size_t>(n);
        // A 100-byte datagram exceeds the 64-byte buffer and is passed on as an empty request.
        const std::span<const uint8_t> request(buffer, size <= sizeof buffer ? size : 0);
        auto reply = core_->answer_timesync(request, Way::kUdp, 0);
        if (!reply) {
            continue;
        }
        if (reply->delay.count() > 0) {
            core_->later(reply->delay, [weak = weak_from_this(), peer, bytes = reply->bytes] {
                if (auto server = weak.lock()) {
                    server->send_datagram(peer, bytes);
                }
            });
        } else {
            send_datagram(peer, reply->bytes);
        }
    }
}

// Leaves the map first, so find() no longer returns it and a second close does nothing. The
// descriptor is closed under the connection's mutex, so a thread already in enqueue() sees it as
// invalid instead of writing to a reused number.
void SocketServer::close_connection(uint64_t id) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(connections_mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return;
        }
        c = std::move(it->second);
        connections_.erase(it);
    }
    {
        std::lock_guard lock(c->mutex);
        c->fd.reset();
        c->queue.clear();
        c->queued_bytes = 0;
    }
    // Connections that never became command clients have no session, so their end is logged here.
    if (c->session) {
        core_->close_session(*c->session);
    } else {
        core_->log_connection(EntryKind::kDisconnected, c->way, c->id, 0);
    }
}

}  // namespace irvos::testing
