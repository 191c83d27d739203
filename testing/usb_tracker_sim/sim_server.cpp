// The simulated tracker's server thread: its socket in the folder, the host's connections,
// request frames in and reply and IN-data frames out.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/usb_tracker_sim/internal/sim_impl.h"

namespace irvos::testing {
namespace {

namespace wire = usbhost::wire;
using usbhost::Status;

// One thread runs a poll loop that plays a USB device on a Unix socket: it accepts connections,
// cuts their bytes into frames, carries each request out and sends the answers back. The
// connection list and the listener belong to that thread, while queues, keys, session and output
// buffers are shared under mutex_. Other threads hand work over through a queue and an eventfd, or
// send a record straight to a waiting reader. Calls collected during a request run after mutex_ is
// released, so they may enter the simulator again. Plugging in creates a socket file with a new
// key, and unplugging removes it along with the connections.
thread_local const UsbTrackerSim::Impl* t_serving = nullptr;

std::atomic<uint32_t> g_instances{0};

// Counts from 1 and is atomic, so simulators built on different threads get different numbers.
uint32_t instance_number() { return ++g_instances; }

}  // namespace

UsbTrackerSim::Impl::Impl(UsbTrackerSimConfig config, std::shared_ptr<ChannelPeer> peer)
    : config_(std::move(config)), peer_(std::move(peer)), product_id_(config_.product_id),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Spaces the counters of simulators in one process apart: the first counts from 1001, the
    // second from 2001. It must be set before the thread starts, because plugging and opening both
    // draw from it.
    generation_ = instance_number() * 1000u;
    thread_ = std::thread([this] { serve(); });
}

UsbTrackerSim::Impl::~Impl() {
    // Cleared before the wake, so that the loop sees it on its next check. Without the wake the
    // thread could sit in poll() with no timeout and join() would not return.
    running_.store(false);
    wake();
    thread_.join();
}

void UsbTrackerSim::Impl::wake() {
    // An eventfd adds up what is written, so several wakes before the next read merge into one.
    // The result can be ignored: a write refused because the counter is full means the descriptor
    // is readable already.
    const uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof one);
}

void UsbTrackerSim::Impl::run_on_server(const std::function<void()>& work) {
    // Work posted from the server thread runs in place, since waiting here for its own loop would
    // block for good.
    if (t_serving == this) {
        work();
        return;
    }
    std::unique_lock lock(mutex_);
    work_.push_back(work);
    // The ticket is this item's position among all posted items. The third item gets ticket 3 and
    // its caller returns once work_done_ reaches 3. Posting and waking both happen under mutex_,
    // so the caller must not hold it.
    const uint64_t ticket = ++work_posted_;
    wake();
    done_.wait(lock, [&] { return work_done_ >= ticket; });
}

void UsbTrackerSim::Impl::send_to_channels(uint32_t mask, std::span<const uint8_t> bytes) {
    // An IN record starts with the channel mask and the total length, which includes these 8
    // header bytes: 5 bytes of data give a length of 13.
    InItem item;
    wire::put_u32(item.bytes, mask);
    wire::put_u32(item.bytes, static_cast<uint32_t>(bytes.size() + 8));
    item.bytes.insert(item.bytes.end(), bytes.begin(), bytes.end());
    bool flush = false;
    {
        std::lock_guard lock(mutex_);
        if (key_.empty()) {
            return;  // off the bus: nothing reaches the host
        }
        // A read the host has waiting completes at once, as a USB transfer does, without a
        // hand-over to the server thread; otherwise the record waits for the next read.
        if (!complete_in_directly(item.bytes, &flush)) {
            in_queue_.push_back(std::move(item));
            flush = true;
        }
    }
    if (flush) {
        wake();
    }
}

// Expects mutex_ to be held. It returns false without touching anything when the record has to
// queue, and true once the record belongs to the reader's output buffer, even if part of it is
// still unsent.
bool UsbTrackerSim::Impl::complete_in_directly(const std::vector<uint8_t>& record, bool* flush) {
    Connection* reader = in_reader_;
    // A record may overtake nothing: neither a frame still being sent nor an earlier queued
    // record. It must also fit whole into one read, because splitting is left to
    // feed_in_streams().
    if (reader == nullptr || !reader->out.empty() || !in_queue_.empty() ||
        record.size() > std::min<size_t>(config_.in_chunk_size, reader->in_max)) {
        return false;
    }
    reader->out = wire::encode(wire::Frame{wire::Op::kInData, Status::kSuccess, 0, record});
    while (!reader->out.empty()) {
        const ssize_t sent =
            ::send(reader->fd.get(), reader->out.data(), reader->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            reader->out.erase(reader->out.begin(), reader->out.begin() + sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // full or broken: the server thread's send finds out which
        }
    }
    *flush = !reader->out.empty();
    return true;
}

void UsbTrackerSim::Impl::refresh_in_reader() {
    std::lock_guard lock(mutex_);
    // The reader is a plain pointer into connections_, so it is chosen again before any connection
    // is destroyed. The first live stream in list order wins, and null means that records queue.
    in_reader_ = nullptr;
    for (auto& connection : connections_) {
        if (connection->in_stream && !connection->dead) {
            in_reader_ = connection.get();
            return;
        }
    }
}

bool UsbTrackerSim::Impl::do_plug() {
    // An open listener is what counts as plugged in, so a second call changes nothing. listener_
    // and socket_path_ are used without mutex_, which ties this method to the server thread.
    if (listener_.valid()) {
        return true;
    }
    std::filesystem::path folder;
    std::string key;
    {
        std::lock_guard lock(mutex_);
        folder = config_.folder;
        // Each plug takes a new number, so a device that comes back has a different key from its
        // earlier attachment.
        key = "sim-" + std::to_string(getpid()) + "-" + std::to_string(++generation_);
    }
    const std::filesystem::path staging = folder / (key + ".tmp");
    const std::filesystem::path final_path = folder / (key + wire::kSocketSuffix);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket address has a fixed-size path field that also needs a terminating zero. On Linux
    // it holds 108 bytes, so a path of 107 characters passes and one of 108 is refused.
    if (final_path.string().size() >= sizeof address.sun_path) {
        return false;
    }
    usbhost::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    std::strncpy(address.sun_path, staging.c_str(), sizeof address.sun_path - 1);
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.get(), 16) != 0) {
        unlink(staging.c_str());
        return false;
    }
    // Appear under the final name only once listening, so that a watcher never finds a
    // socket that refuses connections.
    if (rename(staging.c_str(), final_path.c_str()) != 0) {
        unlink(staging.c_str());
        return false;
    }
    listener_ = std::move(fd);
    socket_path_ = final_path;
    // The key is set last, because a non-empty key_ is what lets send_to_channels() accept
    // records.
    std::lock_guard lock(mutex_);
    key_ = key;
    return true;
}

// Leaves a scheduled re-enumeration in place, so a device that goes away right after a mode switch
// still comes back with its new product id.
void UsbTrackerSim::Impl::do_unplug() {
    if (!listener_.valid()) {
        return;
    }
    // The name goes before the listener closes, so a host scanning the folder does not pick up a
    // socket that has stopped accepting.
    unlink(socket_path_.c_str());
    listener_.reset();
    {
        std::lock_guard lock(mutex_);
        // Senders on other threads reach a connection through this pointer, so it is cleared under
        // the lock before the connections are destroyed. A record queued between here and the next
        // lock is dropped with the queue.
        in_reader_ = nullptr;
    }
    connections_.clear();
    Deferred later;
    {
        std::lock_guard lock(mutex_);
        key_.clear();
        session_token_ = 0;
        in_queue_.clear();
        time_sync_block_.clear();
        scp_request_.clear();
        close_all_channels(later);
    }
    // Run without mutex_, which a call would need again if it sends a record or asks for the
    // simulator's state.
    for (auto& call : later) {
        call();
    }
}

// Handles one complete request while holding mutex_, then runs the deferred calls, and queues the
// answer after them. The host therefore sees the answer once those calls are done. A malformed
// request marks the connection dead and gets no answer.
void UsbTrackerSim::Impl::handle_frame(Connection& connection, wire::Frame frame) {
    // The answer repeats the request's op and tag, which lets the host match it to its request.
    wire::Frame reply{frame.op, Status::kSuccess, frame.tag, {}};
    Deferred later;
    Reply result;
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        switch (frame.op) {
            case wire::Op::kDescribe:
                reply.payload = describe();
                break;
            case wire::Op::kOpen:
                if (denied_) {
                    reply.status = Status::kNotPermitted;
                } else if (busy_ || session_token_ != 0) {
                    // A non-zero token means that someone holds the device. A refusal for lack of
                    // permission takes precedence over this one.
                    reply.status = Status::kBusy;
                } else {
                    // The token goes back to the host, which must present it when it opens an IN
                    // stream on another connection.
                    session_token_ = ++generation_;
                    connection.owner = true;
                    wire::put_u32(reply.payload, session_token_);
                }
                break;
            case wire::Op::kControl: {
                // The first 8 bytes are the USB setup packet, and anything after them is the data
                // of an OUT request.
                if (frame.payload.size() < 8) {
                    connection.dead = true;
                    return;
                }
                if (denied_ && !connection.owner) {
                    reply.status = Status::kNotPermitted;  // refused before it reaches the device
                    break;
                }
                const uint8_t* p = frame.payload.data();
                const usbhost::ControlSetup setup{p[0], p[1], wire::get_u16(p + 2), wire::get_u16(p + 4),
                                                  wire::get_u16(p + 6)};
                const std::span<const uint8_t> out_data(frame.payload.data() + 8, frame.payload.size() - 8);
                // In USB the top bit of the request type gives the direction: 0xC1 reads from the
                // device and 0x41 writes to it.
                const bool in = (setup.request_type & 0x80) != 0;
                Fault fault{};
                const bool faulty = take_fault(control_faults_, setup.request, &fault);
                // A stall is answered as such. A timeout gives neither an answer nor a removal, so
                // the host waits until its own limit. A removal takes the device away. In these
                // three cases the request is not carried out.
                if (faulty && fault != Fault::kCarryOutAndLeave) {
                    result.answer = fault == Fault::kStall;
                    result.remove = fault == Fault::kRemove;
                    result.status = Status::kStall;
                } else {
                    result = handle_control(setup, out_data, later);
                    result.remove = faulty;  // carried out; the answer never leaves the device
                }
                // A device may not return more than the host asked for: 47 bytes of answer to a
                // request with length 24 are cut to 24.
                if (result.status == Status::kSuccess && in && result.payload.size() > setup.length) {
                    result.payload.resize(setup.length);
                }
                // Logged whatever the outcome, stalls and injected faults included. An IN request
                // is logged with what it returned after the cut, an OUT request with what the host
                // sent.
                control_log_.push_back(
                    ControlRecord{setup, in ? result.payload : std::vector<uint8_t>(out_data.begin(), out_data.end())});
                const uint32_t done = in ? static_cast<uint32_t>(result.payload.size())
                                         : static_cast<uint32_t>(out_data.size());
                reply.status = result.status;
                // A successful answer carries the byte count, followed by the data for an IN
                // request. A failed one carries its status alone.
                if (result.status == Status::kSuccess) {
                    wire::put_u32(reply.payload, done);
                    if (in) {
                        reply.payload.insert(reply.payload.end(), result.payload.begin(), result.payload.end());
                    }
                }
                break;
            }
            case wire::Op::kBulkOut: {
                // The first payload byte is the pipe number, so an empty payload names no pipe.
                // Writing also needs the connection that opened the device.
                if (!connection.owner || frame.payload.empty()) {
                    reply.status = Status::kNotOpen;
                    break;
                }
                const std::span<const uint8_t> data(frame.payload.data() + 1, frame.payload.size() - 1);
                Fault fault{};
                const bool faulty = take_fault(bulk_faults_, 0xFFFF, &fault);
                if (faulty && fault != Fault::kCarryOutAndLeave) {
                    result.answer = fault == Fault::kStall;
                    result.remove = fault == Fault::kRemove;
                    result.status = Status::kStall;
                } else {
                    result = handle_bulk_out(frame.payload[0], data, later);
                    result.remove = faulty;
                }
                reply.status = result.status;
                if (result.status == Status::kSuccess) {
                    // Unlike control requests, bulk writes are logged only when they succeed.
                    bulk_log_.push_back(BulkRecord{frame.payload[0], data.size()});
                    wire::put_u32(reply.payload, static_cast<uint32_t>(data.size()));
                }
                break;
            }
            case wire::Op::kInStream: {
                const bool normal = product_id_ != kSimUpgradeProduct && product_id_ < 0x019A;
                // The payload is the session token, the endpoint address (0x83, which is IN
                // endpoint 3) and the largest read the host accepts, 4 + 1 + 4 bytes. A stale
                // token closes the connection, so a stream cannot attach to a later session.
                if (frame.payload.size() < 9 || session_token_ == 0 ||
                    wire::get_u32(frame.payload.data()) != session_token_ || !normal ||
                    frame.payload[4] != (0x80 | 3)) {
                    connection.dead = true;
                    return;
                }
                connection.in_stream = true;
                connection.in_max = wire::get_u32(frame.payload.data() + 5);
                // Set directly, because refresh_in_reader() would lock mutex_ a second time. An
                // earlier stream keeps its place.
                if (in_reader_ == nullptr) {
                    in_reader_ = &connection;
                }
                return;
            }
            default:
                connection.dead = true;
                return;
        }
        remove = result.remove;
    }
    for (auto& call : later) {
        call();
    }
    if (remove) {
        unplug_requested_ = true;  // after this pass: the connection list must stay intact
        return;
    }
    if (result.answer) {
        const std::vector<uint8_t> bytes = wire::encode(reply);
        // The lock is needed because senders on other threads use the same buffer. The answer is
        // appended, since replies to earlier frames of this pass may still be waiting there.
        std::lock_guard lock(mutex_);
        connection.out.insert(connection.out.end(), bytes.begin(), bytes.end());
    }
}

void UsbTrackerSim::Impl::feed_in_streams() {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
        // A frame stands for one completed read, so the next is built once the previous one has
        // left the buffer.
        if (!connection->in_stream || connection->dead || !connection->out.empty() || in_queue_.empty()) {
            continue;
        }
        wire::Frame frame{wire::Op::kInData, Status::kSuccess, 0, {}};
        // An item that is not raw carries its own status and goes out as a frame by itself,
        // neither split nor merged.
        if (!in_queue_.front().raw) {
            frame.status = in_queue_.front().status;
            frame.payload = std::move(in_queue_.front().bytes);
            in_queue_.pop_front();
        } else {
            const size_t limit = std::min<size_t>(config_.in_chunk_size, connection->in_max);
            // Raw items form a byte stream: one may span several reads and several may share one.
            // With a limit of 7, a 13-byte record gives frames of 7 and 6 bytes, and its offset
            // stands at 7 in between.
            while (frame.payload.size() < limit && !in_queue_.empty() && in_queue_.front().raw) {
                InItem& item = in_queue_.front();
                const size_t take = std::min(limit - frame.payload.size(), item.bytes.size() - item.offset);
                frame.payload.insert(frame.payload.end(), item.bytes.begin() + static_cast<long>(item.offset),
                                     item.bytes.begin() + static_cast<long>(item.offset + take));
                item.offset += take;
                if (item.offset == item.bytes.size()) {
                    in_queue_.pop_front();
                }
            }
        }
        connection->out = wire::encode(frame);
        return;  // one reader at a time
    }
}

void UsbTrackerSim::Impl::serve() {
    t_serving = this;
    while (running_.load()) {
        // Slot 0 is the wake descriptor, slot 1 the listener, and slot 2 + i belongs to
        // connections_[i]. poll() skips negative descriptors.
        std::vector<pollfd> fds{{wake_fd_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            for (auto& connection : connections_) {
                fds.push_back({connection->fd.get(),
                               static_cast<short>(POLLIN | (connection->out.empty() ? 0 : POLLOUT)), 0});
            }
            // The wait has a limit only while a re-enumeration is pending: 250 ms if it is due in
            // 250 ms, and 0 if it is overdue.
            if (reenumerate_to_ != 0) {
                const uint64_t now = wire::now_ms();
                timeout = reenumerate_at_ms_ > now ? static_cast<int>(reenumerate_at_ms_ - now) : 0;
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        // Emptying the eventfd stops poll() from returning at once on every pass. It must come
        // before work_ is taken, or the wake for an item posted in between would be swallowed and
        // its caller left waiting.
        uint64_t drained = 0;
        (void)!read(wake_fd_.get(), &drained, sizeof drained);

        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        // Items run without mutex_, so they may lock it themselves. Callers are released together
        // after the whole batch.
        for (auto& item : work) {
            item();
        }
        if (!work.empty()) {
            std::lock_guard lock(mutex_);
            work_done_ += work.size();
            done_.notify_all();
            continue;  // the connection list may have changed under the poll set
        }

        uint16_t reenumerate_to = 0;
        {
            std::lock_guard lock(mutex_);
            // The time is checked again because poll() may have returned early for another reason.
            // The exchange makes the change happen once.
            if (reenumerate_to_ != 0 && wire::now_ms() >= reenumerate_at_ms_) {
                reenumerate_to = std::exchange(reenumerate_to_, 0);
            }
        }
        if (reenumerate_to != 0) {
            do_unplug();
            {
                std::lock_guard lock(mutex_);
                // Changed while the device is off the bus, so no host sees the new product id
                // under the old key.
                product_id_ = reenumerate_to;
                dfu_state_ = 2;
                dfu_status_ = 0;
                dfu_manifesting_ = false;
            }
            do_plug();
            continue;
        }

        if (listener_.valid() && (fds[1].revents & POLLIN) != 0) {
            // One readiness report can stand for several waiting connections, so accept until none
            // is left.
            for (;;) {
                const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    break;
                }
                auto connection = std::make_unique<Connection>();
                connection->fd.reset(fd);
                connections_.push_back(std::move(connection));
            }
        }

        // Connections accepted just now have no slot in fds and wait for the next pass. With four
        // entries in fds, two connections are examined.
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled && i < connections_.size() && !unplug_requested_; ++i) {
            Connection& connection = *connections_[i];
            if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            uint8_t buffer[65536];
            for (;;) {
                const ssize_t got = recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) {
                    connection.in.insert(connection.in.end(), buffer, buffer + got);
                    continue;
                }
                // End of stream or a real error ends the connection, and requests still in its
                // buffer are not handled. An interrupted or empty read just waits for the next
                // poll().
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    connection.dead = true;
                }
                break;
            }
            // A read may hold several frames or part of one, so every complete frame is taken and
            // the rest stays for later.
            while (!connection.dead && !unplug_requested_ && connection.in.size() >= wire::kHeaderSize) {
                wire::Frame frame;
                uint32_t length = 0;
                if (!wire::decode_header(std::span<const uint8_t, wire::kHeaderSize>(connection.in.data(),
                                                                                     wire::kHeaderSize),
                                         &frame, &length)) {
                    connection.dead = true;
                    break;
                }
                // The payload is not all here yet. The header stays in the buffer and is decoded
                // again when more bytes arrive.
                if (connection.in.size() < wire::kHeaderSize + length) {
                    break;
                }
                frame.payload.assign(connection.in.begin() + wire::kHeaderSize,
                                     connection.in.begin() + static_cast<long>(wire::kHeaderSize + length));
                connection.in.erase(connection.in.begin(),
                                    connection.in.begin() + static_cast<long>(wire::kHeaderSize + length));
                handle_frame(connection, std::move(frame));
            }
        }
        if (unplug_requested_) {
            unplug_requested_ = false;
            do_unplug();  // a request removed the device
            continue;
        }

        feed_in_streams();
        // Held while sending, so that a record sent from another thread cannot land in the middle
        // of a frame. Sends do not block, so a slow host does not keep the lock.
        std::unique_lock send_lock(mutex_);
        for (auto& connection : connections_) {
            while (!connection->dead && !connection->out.empty()) {
                const ssize_t sent = ::send(connection->fd.get(), connection->out.data(), connection->out.size(),
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) {
                    connection->out.erase(connection->out.begin(), connection->out.begin() + sent);
                    continue;
                }
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    connection->dead = true;
                }
                break;
            }
        }
        send_lock.unlock();
        // Leaves the next frame in the buffer, which makes the coming poll() watch for room to
        // write. Otherwise queued records could wait until something else woke the loop.
        feed_in_streams();  // the next read's frame goes out as soon as the socket takes it

        // A device whose holder went is free again, and its IN streams end with it.
        bool owner_gone = false;
        for (auto& connection : connections_) {
            owner_gone = owner_gone || (connection->dead && connection->owner);
        }
        // Clearing the token lets the next open succeed. Streams opened with the old token are
        // closed along with their owner.
        if (owner_gone) {
            std::lock_guard lock(mutex_);
            session_token_ = 0;
            for (auto& connection : connections_) {
                connection->dead = connection->dead || connection->in_stream;
            }
        }
        refresh_in_reader();  // before a dead reader goes
        std::erase_if(connections_, [](const auto& connection) { return connection->dead; });
    }
    // Runs while t_serving is still set, so a deferred call that posts work runs it in place
    // instead of waiting for a loop that has ended.
    do_unplug();
    t_serving = nullptr;
}

}  // namespace irvos::testing
