// The simulated backend: each simulated device listens on a Unix socket "<key>.usb" in one
// folder; enumeration lists that folder, every operation is a request frame answered by the
// device (simulated_wire.h), and a watch follows the folder with inotify.
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/usbhost/internal/fd.h"
#include "platform/usbhost/simulated_wire.h"
#include "platform/usbhost/usbhost.h"

namespace irvos::usbhost {
namespace {

using wire::Frame;
using wire::Op;

// Plays the part of a USB stack by exchanging frames with whatever answers each device's socket.
// Opening a device yields a connection and a token; the device object and its interfaces share
// that connection as a Channel for control and bulk OUT requests. A read loop makes a second
// connection, presents the token and from then on only receives. Listings and one-off requests use
// short-lived connections of their own. Stops travel through eventfds, and a watch finds changes
// by comparing the folder's keys with those it saw before.
constexpr uint32_t kDescribeTimeoutMs = 2000;

// One request/reply connection to a device. Requests from several threads take turns.
class Channel {
public:
    explicit Channel(UniqueFd fd) : fd_(std::move(fd)) {}

    // Sends `request` and waits for the reply with the same tag until `timeout_ms` passed.
    Status request(Op op, std::vector<uint8_t> payload, uint32_t timeout_ms, Frame* reply) {
        // Held for the whole exchange, not just the write: all replies come over one stream, and
        // another thread could otherwise read this one's answer. The wait for the lock does not
        // count against timeout_ms.
        std::lock_guard lock(mutex_);
        if (!fd_.valid()) {
            return Status::kNoDevice;
        }
        Frame frame{op, Status::kSuccess, ++tag_, std::move(payload)};
        // One deadline serves the write and every read, so skipping an old reply does not start
        // the time again.
        const uint64_t deadline = wire::now_ms() + timeout_ms;
        Status status = wire::write_all(fd_.get(), wire::encode(frame), deadline, -1);
        // Reads on past replies with another tag. If request 4 timed out and its answer arrives
        // while request 5 waits, 4 does not match 5 and is dropped. This is why a timeout, unlike
        // other failures, leaves the connection open.
        while (status == Status::kSuccess) {
            status = wire::read_frame(fd_.get(), reply, deadline, -1);
            if (status == Status::kSuccess && reply->tag == frame.tag) {
                return Status::kSuccess;
            }
        }
        if (status != Status::kTimeout) {
            fd_.reset();  // the device is gone or the stream broke: every later request fails
        }
        return status;
    }

private:
    std::mutex mutex_;
    UniqueFd fd_;        // guarded by mutex_
    uint32_t tag_ = 0;   // guarded by mutex_
};

// Payload layout: vendor at byte 0, product at 2, serial index at 4, endpoint count at 5, then
// five bytes for each endpoint. The key is not part of it, so the caller fills that in.
Status parse_describe(const Frame& reply, DeviceInfo* info, std::vector<PipeProperties>* pipes) {
    const auto& p = reply.payload;
    // The first test makes p[5] readable for the second. Two endpoints need 6 + 5 * 2 = 16 bytes;
    // extra bytes are ignored.
    if (p.size() < 6 || p.size() < 6u + 5u * p[5]) {
        return Status::kIoError;
    }
    info->vendor_id = wire::get_u16(&p[0]);
    info->product_id = wire::get_u16(&p[2]);
    info->serial_index = p[4];
    if (pipes != nullptr) {
        pipes->clear();
        for (size_t i = 0; i < p[5]; ++i) {
            // Entry 1 starts at byte 11. Within an entry, an address of 0x82 splits into direction
            // 1 and number 2, followed by the type, a two-byte packet size and the interval.
            const uint8_t* e = &p[6 + 5 * i];
            pipes->push_back(PipeProperties{static_cast<uint8_t>((e[0] & 0x80) != 0 ? 1 : 0),
                                            static_cast<uint8_t>(e[0] & 0x0F), e[1], wire::get_u16(e + 2), e[4]});
        }
    }
    return Status::kSuccess;
}

// Puts the eight setup bytes in the field order of a USB setup packet, followed by the OUT data,
// if any.
std::vector<uint8_t> control_payload(const ControlSetup& setup, std::span<const uint8_t> out_data) {
    std::vector<uint8_t> payload{setup.request_type, setup.request};
    wire::put_u16(payload, setup.value);
    wire::put_u16(payload, setup.index);
    wire::put_u16(payload, setup.length);
    payload.insert(payload.end(), out_data.begin(), out_data.end());
    return payload;
}

// Shared by an open interface and the host's one-off requests, so that both apply the same checks
// to sizes and replies.
Status control_on(Channel& channel, const ControlSetup& setup, std::span<uint8_t> data, Timeouts timeouts,
                  size_t* done) {
    if (data.size() < setup.length) {
        return Status::kInvalid;
    }
    const bool in = (setup.request_type & 0x80) != 0;
    // An OUT request sends exactly setup.length bytes, even from a larger buffer. An IN request
    // sends no data, because the span is only the place for the answer.
    std::span<const uint8_t> out_data = in ? std::span<const uint8_t>() : data.first(setup.length);
    Frame reply;
    Status status = channel.request(Op::kControl, control_payload(setup, out_data), timeouts.completion_ms, &reply);
    if (status != Status::kSuccess) {
        return status;
    }
    // The status above tells whether the exchange worked; this one is the device's own answer to
    // the request.
    if (reply.status != Status::kSuccess) {
        return reply.status;
    }
    if (reply.payload.size() < 4) {
        return Status::kIoError;
    }
    const size_t count = wire::get_u32(reply.payload.data());
    const size_t in_bytes = reply.payload.size() - 4;
    // The span was only checked against setup.length, so a larger count could overrun it. An IN
    // reply must also carry exactly what it announces: a count of 8 needs a payload of 4 + 8 = 12
    // bytes.
    if (count > setup.length || (in && in_bytes != count)) {
        return Status::kOverflow;
    }
    if (in) {
        std::copy(reply.payload.begin() + 4, reply.payload.end(), data.begin());
    }
    if (done != nullptr) {
        *done = count;
    }
    return Status::kSuccess;
}

// Control and OUT transfers share the device's channel, while a read loop has its own stream, so a
// long wait for data does not hold the channel's lock. A stop is permanent: once requested, no
// later read loop on this object will run.
class SimulatedInterface final : public Interface {
public:
    SimulatedInterface(std::string path, std::shared_ptr<Channel> channel, uint32_t token,
                       std::vector<PipeProperties> pipes)
        : path_(std::move(path)), channel_(std::move(channel)), token_(token), pipes_(std::move(pipes)),
          stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    Status endpoint_count(uint8_t* count) const override {
        *count = static_cast<uint8_t>(pipes_.size());
        return Status::kSuccess;
    }

    Status pipe_properties(uint8_t pipe, PipeProperties* properties) const override {
        if (pipe == 0 || pipe > pipes_.size()) {
            return Status::kNotFound;
        }
        *properties = pipes_[pipe - 1];
        return Status::kSuccess;
    }

    Status control(const ControlSetup& setup, std::span<uint8_t> data, Timeouts timeouts, size_t* done) override {
        return control_on(*channel_, setup, data, timeouts, done);
    }

    Status write_pipe(uint8_t pipe, std::span<const uint8_t> data, Timeouts timeouts) override {
        if (pipe == 0 || pipe > pipes_.size() || pipes_[pipe - 1].direction != 0) {
            return Status::kNotFound;
        }
        // The endpoint number comes first, without a direction bit, so even an empty write sends
        // one byte of payload.
        std::vector<uint8_t> payload{pipes_[pipe - 1].number};
        payload.insert(payload.end(), data.begin(), data.end());
        Frame reply;
        Status status = channel_->request(Op::kBulkOut, std::move(payload), timeouts.completion_ms, &reply);
        if (status != Status::kSuccess) {
            return status;
        }
        return reply.status;
    }

    // Failures before the stream is running are returned with started false. After that the result
    // is kSuccess with started true, and errors reach the caller through the handler alone.
    ReadLoopEnd read_loop(uint8_t pipe, std::span<uint8_t> buffer, const ReadHandler& handler) override {
        // Comes before the pipe check, so an interface that was already stopped answers kSuccess
        // even for a pipe that does not exist.
        if (stopped()) {
            return {Status::kSuccess, false};
        }
        if (pipe == 0 || pipe > pipes_.size() || pipes_[pipe - 1].direction != 1) {
            return {Status::kNotFound, false};
        }
        UniqueFd fd(wire::connect_unix(path_));
        if (!fd.valid()) {
            return {Status::kNoDevice, false};
        }
        // The opening frame carries the token, the endpoint address with its IN bit (endpoint 1
        // gives 0x81) and the buffer size. Its tag is 0 because nothing on this stream is matched
        // by tag.
        std::vector<uint8_t> payload;
        wire::put_u32(payload, token_);
        payload.push_back(static_cast<uint8_t>(0x80 | pipes_[pipe - 1].number));
        wire::put_u32(payload, static_cast<uint32_t>(buffer.size()));
        Status status = wire::write_all(fd.get(), wire::encode(Frame{Op::kInStream, Status::kSuccess, 0,
                                                                     std::move(payload)}),
                                        0, stop_.get());
        // The stream is not registered yet, so a stop has no descriptor to shut down; the write is
        // given the eventfd to notice it instead.
        if (status == Status::kAborted) {
            return {Status::kSuccess, false};
        }
        if (status != Status::kSuccess) {
            return {status, false};
        }
        // From here a stop shuts the stream down, which ends a receive that waits for the next
        // read: the receive itself is the wait, so a completion costs one system call.
        StreamRegistration registration(*this, fd.get());
        // Covers a stop that came after the write but before the registration. It found no stream
        // to shut down, so without this check the first receive could wait forever. The shared
        // mutex ensures that a later stop finds the descriptor.
        if (stop_requested_.load()) {
            return {Status::kSuccess, true};
        }
        Frame frame;  // one for the whole loop: its payload keeps its storage from read to read
        wire::FrameReader reader;
        for (;;) {
            // A stop ends the loop before the next completion even when one is already buffered.
            status = stop_requested_.load() ? Status::kAborted : reader.read(fd.get(), &frame);
            // The flag is set before the shutdown, so a read that fails because of a stop finds it
            // set and is not mistaken for a lost device.
            if (status != Status::kSuccess && stop_requested_.load()) {
                status = Status::kAborted;  // the stream ended because of the stop
            }
            if (status == Status::kAborted) {
                return {Status::kSuccess, true};  // stopped
            }
            size_t bytes = 0;
            if (status != Status::kSuccess) {
                status = Status::kNoDevice;  // the device closed the stream or broke it: it is gone
            } else {
                // A frame larger than the buffer is not cut short: the handler gets kOverflow and
                // zero bytes, as it does for a frame of the wrong kind, and may let the loop go
                // on.
                if (frame.op != Op::kInData || frame.payload.size() > buffer.size()) {
                    status = Status::kOverflow;
                } else {
                    status = frame.status;
                    bytes = frame.payload.size();
                    std::copy(frame.payload.begin(), frame.payload.end(), buffer.begin());
                }
            }
            // A stop that came meanwhile ends the next read at once (kAborted above).
            if (!handler(status, bytes) || status == Status::kNoDevice) {
                // The handler is called first, so it hears of a lost device once; the loop then
                // ends whatever it answered.
                return {Status::kSuccess, true};
            }
        }
    }

    // Reaches the loop at each stage: the eventfd covers the first check and the opening write,
    // the flag the steps between frames, and the shutdown a blocked receive. It does not wait for
    // the loop to end, and a running handler finishes first.
    void stop_read_loop() override {
        std::lock_guard lock(stream_mutex_);
        stop_requested_.store(true);
        // An eventfd takes an eight-byte integer and adds it to its counter. stopped() only polls
        // the descriptor and leaves that count in place.
        const uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
        if (stream_fd_ >= 0) {
            (void)shutdown(stream_fd_, SHUT_RDWR);
        }
    }

private:
    bool stopped() const {
        pollfd fd{stop_.get(), POLLIN, 0};
        return poll(&fd, 1, 0) > 0;
    }

    // Publishes the running loop's IN stream to stop_read_loop for as long as it lives, so that
    // a stop never shuts down a descriptor number that was closed and given out again.
    class StreamRegistration {
    public:
        StreamRegistration(SimulatedInterface& owner, int fd) : owner_(owner) {
            std::lock_guard lock(owner_.stream_mutex_);
            owner_.stream_fd_ = fd;
        }
        // Must run before the descriptor is closed. It does, because read_loop declares the
        // registration after `fd` and locals are destroyed in reverse order; keep them that way
        // round.
        ~StreamRegistration() {
            std::lock_guard lock(owner_.stream_mutex_);
            owner_.stream_fd_ = -1;
        }
        StreamRegistration(const StreamRegistration&) = delete;
        StreamRegistration& operator=(const StreamRegistration&) = delete;

    private:
        SimulatedInterface& owner_;
    };

    std::string path_;
    std::shared_ptr<Channel> channel_;
    uint32_t token_;
    std::vector<PipeProperties> pipes_;
    UniqueFd stop_;  // readable once the read loop is to stop (never reset)
    std::atomic<bool> stop_requested_{false};  // set with stop_, under stream_mutex_
    std::mutex stream_mutex_;
    int stream_fd_ = -1;  // the running read loop's IN stream; guarded by stream_mutex_
};

class SimulatedDevice final : public Device {
public:
    SimulatedDevice(std::string path, std::shared_ptr<Channel> channel, uint32_t token, uint16_t product_id)
        : path_(std::move(path)), channel_(std::move(channel)), token_(token), product_id_(product_id) {}

    uint16_t product_id() const override { return product_id_; }

    Status open_interface0(std::unique_ptr<Interface>* out) override {
        Frame reply;
        // Opening a device yields only a token, so the endpoints are asked for here. Of the parsed
        // answer only the pipes are used.
        Status status = channel_->request(Op::kDescribe, {}, kDescribeTimeoutMs, &reply);
        if (status != Status::kSuccess) {
            return status;
        }
        DeviceInfo info;
        std::vector<PipeProperties> pipes;
        status = parse_describe(reply, &info, &pipes);
        if (status != Status::kSuccess) {
            return status;
        }
        *out = std::make_unique<SimulatedInterface>(path_, channel_, token_, std::move(pipes));
        return Status::kSuccess;
    }

private:
    std::string path_;
    std::shared_ptr<Channel> channel_;  // closing the last holder releases the device
    uint32_t token_;
    uint16_t product_id_;
};

// Follows the folder on a thread of its own, on which the callbacks also run. Destroying the watch
// inside a callback would make that thread join itself, so owners must do it elsewhere.
class SimulatedWatch final : public Watch {
public:
    SimulatedWatch(std::filesystem::path folder, uint16_t vendor_id, WatchCallbacks callbacks,
                   std::set<std::string> present, UniqueFd inotify)
        : folder_(std::move(folder)), vendor_id_(vendor_id), callbacks_(std::move(callbacks)),
          present_(std::move(present)), inotify_(std::move(inotify)), stop_(eventfd(0, EFD_CLOEXEC)) {
        // Started in the constructor's body, when the descriptors and the set of keys that run()
        // uses are already in place.
        thread_ = std::thread([this] { run(); });
    }

    ~SimulatedWatch() override {
        const uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
        // The thread must end before the members it uses are destroyed. A comparison already under
        // way finishes first, callbacks included.
        thread_.join();
    }

private:
    void run();

    std::filesystem::path folder_;
    uint16_t vendor_id_;
    WatchCallbacks callbacks_;
    std::set<std::string> present_;  // keys seen; touched by the watch thread only
    UniqueFd inotify_;
    UniqueFd stop_;
    std::thread thread_;
};

class SimulatedHost final : public Host {
public:
    explicit SimulatedHost(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Status list(uint16_t vendor_id, std::vector<DeviceInfo>* devices) override {
        devices->clear();
        for (const std::string& key : keys()) {
            DeviceInfo info;
            // A device that does not answer is left out. One that accepts the connection but stays
            // silent can hold up the listing for about kDescribeTimeoutMs, since the devices are
            // asked one after another.
            if (describe(key, &info) == Status::kSuccess && info.vendor_id == vendor_id) {
                devices->push_back(std::move(info));
            }
        }
        return Status::kSuccess;
    }

    Status device_request(const DeviceInfo& device, const ControlSetup& setup, std::span<uint8_t> data,
                          Timeouts timeouts, size_t* done) override {
        UniqueFd fd(wire::connect_unix(path_of(device.key)));
        if (!fd.valid()) {
            return Status::kNoDevice;
        }
        Channel channel(std::move(fd));
        return control_on(channel, setup, data, timeouts, done);
    }

    Status open(const DeviceInfo& device, std::unique_ptr<Device>* out) override {
        const std::string path = path_of(device.key);
        UniqueFd fd(wire::connect_unix(path));
        if (!fd.valid()) {
            return Status::kNoDevice;
        }
        // Until a SimulatedDevice takes it over, this is the only owner, so each early return
        // below closes the connection.
        auto channel = std::make_shared<Channel>(std::move(fd));
        Frame reply;
        Status status = channel->request(Op::kOpen, {}, kDescribeTimeoutMs, &reply);
        if (status != Status::kSuccess) {
            return status;
        }
        if (reply.status != Status::kSuccess) {
            return reply.status;
        }
        if (reply.payload.size() < 4) {
            return Status::kIoError;
        }
        *out = std::make_unique<SimulatedDevice>(path, std::move(channel), wire::get_u32(reply.payload.data()),
                                                 device.product_id);
        return Status::kSuccess;
    }

    std::unique_ptr<Watch> watch(uint16_t vendor_id, WatchCallbacks callbacks, Status* status) override {
        // The inotify watch is set before the folder is read. The other way round, a socket
        // appearing between the two steps would raise no event and go unnoticed until something
        // else changed.
        UniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!inotify.valid() ||
            inotify_add_watch(inotify.get(), folder_.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) <
                0) {
            *status = Status::kNotFound;
            return nullptr;
        }
        // Devices already there count as seen and are not announced as arrivals.
        std::set<std::string> present;
        for (const std::string& key : keys()) {
            present.insert(key);
        }
        *status = Status::kSuccess;
        return std::make_unique<SimulatedWatch>(folder_, vendor_id, std::move(callbacks), std::move(present),
                                                std::move(inotify));
    }

    std::vector<std::string> keys() const { return list_keys(folder_); }

    static std::vector<std::string> list_keys(const std::filesystem::path& folder) {
        std::vector<std::string> result;
        std::error_code ec;
        // With an error code the iterator does not throw for a folder it cannot open; it is then
        // simply at its end, and the result is empty.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string suffix = wire::kSocketSuffix;
            // The size test keeps the subtraction from wrapping and demands a key of at least one
            // character. With the suffix ".usb", "a1.usb" gives "a1" and a file named just ".usb"
            // gives nothing.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                result.push_back(name.substr(0, name.size() - suffix.size()));
            }
        }
        // Directory order is unspecified; sorting gives listings a steady order.
        std::sort(result.begin(), result.end());
        return result;
    }

    // Static, like list_keys, so that the watch thread can use both with its own copy of the
    // folder and does not depend on the host staying alive.
    static Status describe_at(const std::filesystem::path& folder, const std::string& key, DeviceInfo* info) {
        UniqueFd fd(wire::connect_unix((folder / (key + wire::kSocketSuffix)).string()));
        if (!fd.valid()) {
            return Status::kNoDevice;
        }
        Channel channel(std::move(fd));
        Frame reply;
        Status status = channel.request(Op::kDescribe, {}, kDescribeTimeoutMs, &reply);
        if (status != Status::kSuccess) {
            return status;
        }
        info->key = key;
        return parse_describe(reply, info, nullptr);
    }

private:
    Status describe(const std::string& key, DeviceInfo* info) const { return describe_at(folder_, key, info); }
    std::string path_of(const std::string& key) const { return (folder_ / (key + wire::kSocketSuffix)).string(); }

    std::filesystem::path folder_;
};

// Defined after SimulatedHost because it calls that class's static functions. Each pass waits for
// a change or a stop, empties the event queue, compares the folder with present_ and reports the
// differences.
void SimulatedWatch::run() {
    for (;;) {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the events, so that once a stop is seen, changes still waiting are not
        // reported.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        alignas(inotify_event) char events[4096];
        // Reads until the non-blocking descriptor is empty, or poll would return again for old
        // events. This comes before the listing, so a change made during the listing raises a new
        // event and gets another pass.
        while (read(inotify_.get(), events, sizeof events) > 0) {
        }
        // Compare the folder with what was seen before; events only say "look again".
        std::set<std::string> now;
        for (const std::string& key : SimulatedHost::list_keys(folder_)) {
            now.insert(key);
        }
        // If {a, b} was seen and {b, c} is there now, a is reported as removed and then c is
        // considered as an arrival. Removals are not filtered by vendor, since a vanished device
        // can no longer be asked, so receivers must accept keys they were never told of.
        for (const std::string& key : present_) {
            if (now.count(key) == 0 && callbacks_.removed) {
                callbacks_.removed(key);
            }
        }
        for (const std::string& key : now) {
            if (present_.count(key) != 0) {
                continue;
            }
            DeviceInfo info;
            if (SimulatedHost::describe_at(folder_, key, &info) == Status::kSuccess && info.vendor_id == vendor_id_ &&
                callbacks_.arrived) {
                callbacks_.arrived(info);
            }
        }
        // New keys are kept even if they did not answer or belong to another vendor, so each is
        // asked once and not again until its socket has been seen gone.
        present_ = std::move(now);
    }
}

}  // namespace

// Does not touch the folder. If it does not exist, listings come back empty with kSuccess, while a
// watch fails with kNotFound.
std::unique_ptr<Host> create_simulated_host(const std::filesystem::path& folder) {
    return std::make_unique<SimulatedHost>(folder);
}

}  // namespace irvos::usbhost
