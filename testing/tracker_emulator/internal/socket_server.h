// The emulator's sockets: the Unix stream socket "IRVOS-<serial>" in the run folder (client
// type byte first), TCP 4455 for commands and UDP 4457 for time synchronisation on a loopback
// address. One thread polls every socket; answers and stream rows from other threads are
// queued per connection and written without blocking, pieces of a split answer at their times.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbhost/internal/fd.h"
#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/session_host.h"

namespace irvos::testing {

class EmulatorCore;

class SocketServer final : public SessionHost, public std::enable_shared_from_this<SocketServer> {
public:
    explicit SocketServer(std::shared_ptr<EmulatorCore> core);
    ~SocketServer() override;
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    bool start(std::string* error);
    // Closes every connection and listener and removes the socket file.
    void stop();

    void refuse();
    void vanish();
    void come_back();
    void drop_connections();
    size_t connection_count() const;
    std::string socket_path() const { return socket_path_; }

    void send(uint64_t address, std::span<const uint8_t> bytes, WriteMode mode) override;
    void deliver(std::span<const uint64_t> addresses, std::span<const uint8_t> packet) override;

private:
    using Clock = std::chrono::steady_clock;

    enum class Role { kHandshake, kCommand, kTimesync };

    struct Chunk {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        Clock::time_point not_before;
    };

    struct Connection {
        uint64_t id = 0;
        Way way = Way::kUnix;
        Role role = Role::kHandshake;
        std::shared_ptr<CommandSession> session;  // kCommand
        std::vector<uint8_t> timesync_input;      // kTimesync: an incomplete request (poll thread)

        std::mutex mutex;  // the descriptor's writes and closing, and the queue
        usbhost::UniqueFd fd;
        std::deque<Chunk> queue;
        size_t queued_bytes = 0;
        bool broken = false;  // a write failed; the poll thread closes it
    };

    void run();
    void run_on_poll_thread(const std::function<void()>& work);
    void wake();

    bool open_listeners(std::string* error);
    bool open_unix(std::string* error);
    bool open_network(std::string* error);
    void close_listeners(bool remove_socket_file);

    void accept_all(int listener, Way way);
    void read_connection(const std::shared_ptr<Connection>& c);
    void handle_bytes(const std::shared_ptr<Connection>& c, std::span<const uint8_t> bytes);
    void read_datagrams();
    void close_connection(uint64_t id);
    void close_all_connections();
    void send_datagram(const sockaddr_in& peer, std::span<const uint8_t> bytes);
    std::shared_ptr<Connection> find(uint64_t id) const;

    // Writes what is due without blocking; the caller holds c.mutex.
    static void flush_locked(Connection& c);
    void enqueue(Connection& c, std::span<const uint8_t> bytes, WriteMode mode, bool droppable);

    std::shared_ptr<EmulatorCore> core_;
    std::string socket_path_;
    std::string tcp_address_;

    // Listeners: opened and closed on the poll thread (or before it runs).
    usbhost::UniqueFd unix_listener_;
    usbhost::UniqueFd tcp_listener_;
    bool socket_file_present_ = false;
    std::mutex udp_mutex_;  // sends from other threads against closing
    usbhost::UniqueFd udp_socket_;

    mutable std::mutex connections_mutex_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;  // guarded by connections_mutex_

    std::mutex work_mutex_;
    std::condition_variable work_done_;
    std::deque<std::function<void()>> work_;  // guarded by work_mutex_
    uint64_t work_posted_ = 0;                // guarded by work_mutex_
    uint64_t work_finished_ = 0;              // guarded by work_mutex_
    bool stopping_ = false;                   // guarded by work_mutex_

    usbhost::UniqueFd wake_fd_;
    std::vector<uint8_t> read_buffer_;  // poll thread only
    std::thread thread_;
};

}  // namespace irvos::testing
