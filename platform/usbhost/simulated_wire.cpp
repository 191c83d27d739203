// Frame coding and blocking socket helpers of the simulated USB wire.
#include "platform/usbhost/simulated_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace irvos::usbhost::wire {
namespace {

// Waits until `fd` is ready for `events`; kAborted when `wake_fd` became readable first.
Status wait_ready(int fd, short events, uint64_t deadline_ms, int wake_fd) {
    // Every pass works out the remaining time again, so an interrupted or early-ending poll cannot
    // stretch the deadline.
    for (;;) {
        int timeout = -1;
        if (deadline_ms != 0) {
            const uint64_t now = now_ms();
            if (now >= deadline_ms) {
                return Status::kTimeout;
            }
            // With a deadline of 5000 and a clock at 4990, poll waits at most 10 ms. Without a
            // deadline the timeout stays -1, which waits indefinitely.
            timeout = static_cast<int>(deadline_ms - now);
        }
        pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        const int rc = poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Status::kIoError;
        }
        if (rc == 0) {
            continue;  // the deadline check above decides
        }
        // The wake descriptor is tested first, so a stop wins even when data is ready as well.
        // Nothing is read from it here, so it stays readable for later waits.
        if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return Status::kAborted;
        }
        // Errors and hang-ups count as ready too; the recv or send that follows turns them into a
        // status.
        if (fds[0].revents != 0) {
            return Status::kSuccess;
        }
    }
}

// A timeout or abort can come after some bytes were taken, and their number is not reported, so
// the stream may then stand in the middle of a frame. A count of 0 succeeds without touching the
// socket.
Status read_exact(int fd, uint8_t* bytes, size_t count, uint64_t deadline_ms, int wake_fd) {
    size_t done = 0;
    while (done < count) {
        const Status ready = wait_ready(fd, POLLIN, deadline_ms, wake_fd);
        if (ready != Status::kSuccess) {
            return ready;
        }
        // MSG_DONTWAIT keeps all waiting inside wait_ready, where the deadline and the wake
        // descriptor apply, even on a blocking socket.
        const ssize_t got = recv(fd, bytes + done, count - done, MSG_DONTWAIT);
        if (got == 0) {
            return Status::kNoDevice;  // the device closed its side: it is gone
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return Status::kNoDevice;
        }
        done += static_cast<size_t>(got);
    }
    return Status::kSuccess;
}

}  // namespace

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    // The low byte goes first: 0x11223344 is appended as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint16_t get_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

uint32_t get_u32(const uint8_t* bytes) {
    // Each byte is widened before its shift; a plain byte would promote to int, and 0x80 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The fields add up to 1 + 1 + 2 + 4 + 4 = 12 bytes, which is kHeaderSize. decode_header relies on
// this order, with the tag at offset 4 and the length at offset 8.
void append_header(std::vector<uint8_t>& out, Op op, Status status, uint32_t tag, uint32_t length) {
    out.push_back(static_cast<uint8_t>(op));
    out.push_back(static_cast<uint8_t>(status));
    put_u16(out, 0);
    put_u32(out, tag);
    put_u32(out, length);
}

std::vector<uint8_t> encode(const Frame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + frame.payload.size());
    append_header(out, frame.op, frame.status, frame.tag, static_cast<uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

bool decode_header(std::span<const uint8_t, kHeaderSize> header, Frame* frame, uint32_t* length) {
    const uint8_t op = header[0];
    // Both enums are checked as ranges, so an op added after kInData or a status numbered above
    // kIoError is rejected until these bounds move.
    if (op < static_cast<uint8_t>(Op::kDescribe) || op > static_cast<uint8_t>(Op::kInData) ||
        header[1] > static_cast<uint8_t>(Status::kIoError)) {
        return false;
    }
    *length = get_u32(header.data() + 8);
    // Checked before a caller sizes a buffer from it, so a bad header cannot ask for more than 4
    // MiB. On failure the frame is untouched, though the length may already be written.
    if (*length > kMaxPayload) {
        return false;
    }
    frame->op = static_cast<Op>(op);
    frame->status = static_cast<Status>(header[1]);
    frame->tag = get_u32(header.data() + 4);
    return true;
}

uint64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Fractions of a millisecond are dropped: 12 s and 345,678,901 ns give 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

Status write_all(int fd, std::span<const uint8_t> bytes, uint64_t deadline_ms, int wake_fd) {
    size_t done = 0;
    while (done < bytes.size()) {
        const Status ready = wait_ready(fd, POLLOUT, deadline_ms, wake_fd);
        if (ready != Status::kSuccess) {
            return ready;
        }
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process. A send may take only part of the bytes, so the loop carries on from there.
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return Status::kNoDevice;
        }
        done += static_cast<size_t>(sent);
    }
    return Status::kSuccess;
}

Status read_frame(int fd, Frame* frame, uint64_t deadline_ms, int wake_fd) {
    uint8_t header[kHeaderSize];
    Status status = read_exact(fd, header, sizeof header, deadline_ms, wake_fd);
    if (status != Status::kSuccess) {
        return status;
    }
    uint32_t length = 0;
    // After a refused header its payload length cannot be relied on, so the next frame's start is
    // unknown.
    if (!decode_header(std::span<const uint8_t, kHeaderSize>(header), frame, &length)) {
        return Status::kIoError;
    }
    frame->payload.resize(length);
    // Once a header has arrived the rest follows at once; only a stop may cut it short.
    return read_exact(fd, frame->payload.data(), length, 0, wake_fd);
}

// Bytes beyond the returned frame stay buffered for the next call, so a reader must stay with one
// socket. start_ never passes end_, and end_ never passes the buffer's size.
Status FrameReader::read(int fd, Frame* frame) {
    constexpr size_t kReceiveSize = 65536;
    for (;;) {
        uint32_t length = 0;
        const size_t buffered = end_ - start_;
        if (buffered >= kHeaderSize) {
            if (!decode_header(std::span<const uint8_t, kHeaderSize>(buffer_.data() + start_, kHeaderSize), frame,
                               &length)) {
                return Status::kIoError;
            }
            // With a 20-byte payload and 40 bytes buffered, the frame takes 32 and the other 8
            // begin the next one.
            if (buffered >= kHeaderSize + length) {
                const auto payload = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + kHeaderSize);
                frame->payload.assign(payload, payload + length);
                start_ += kHeaderSize + length;
                return Status::kSuccess;
            }
        }
        // Room for the rest of this frame and more: what is buffered moves to the front.
        if (start_ != 0) {
            // The ranges may overlap; a forward copy is right because the destination lies before
            // the source.
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
            end_ -= start_;
            start_ = 0;
        }
        // start_ is 0 by now, so header plus length is the whole frame's end. With 12 bytes
        // buffered and a length of 100000, this gives max(65548, 100012) = 100012. At least 65536
        // bytes stay free, so a recv result of 0 can only mean end of stream.
        const size_t wanted = std::max(end_ + kReceiveSize, kHeaderSize + static_cast<size_t>(length));
        if (buffer_.size() < wanted) {
            buffer_.resize(wanted);
        }
        const ssize_t got = recv(fd, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got == 0) {
            return Status::kNoDevice;  // the device closed its side (or the socket was shut down)
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Status::kNoDevice;
        }
        end_ += static_cast<size_t>(got);
    }
}

int connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal size is refused too, because the terminating zero copied below needs a place.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc = 0;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Failure leaves no descriptor open; on success the caller owns it and must close it.
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace irvos::usbhost::wire
