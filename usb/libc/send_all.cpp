// Writing a whole buffer to a client's non-blocking socket, waiting up to 5 s at a time for
// the client to take more.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "usb/libc/internal/server.h"

namespace {

constexpr uint64_t kWritableWaitNs = 5'000'000'000u;

// Waits until `socket` takes data: 1 writable, 0 timed out, -1 failed. Signals do not cut
// the wait short; the deadline is on the monotonic clock.
int wait_writable(int32_t socket) {
    const uint64_t deadline = osal_nanotime() + kWritableWaitNs;
    for (;;) {
        const uint64_t now = osal_nanotime();
        if (now >= deadline) {
            return 0;
        }
        pollfd entry{socket, POLLOUT, 0};
        const int timeout_ms = static_cast<int>((deadline - now + 999'999u) / 1'000'000u);
        const int rc = poll(&entry, 1, timeout_ms);
        if (rc > 0) {
            return 1;  // writable, or hung up: the send tells which
        }
        if (rc < 0 && errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

extern "C" {

int32_t util_send_all(int32_t socket, const void* bytes, uint64_t* length) {
    static const char* const kFunction = "util_send_all";
    if (length == nullptr) {
        return -1;
    }
    const uint64_t total = *length;
    if (total == 0 || bytes == nullptr) {
        *length = 0;
        return -1;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint64_t written = 0;
    // The send comes first: a client that reads keeps room in its socket, so the wait for room
    // is needed only when a send found none.
    bool full = false;
    while (written < total) {
        const int ready = full ? wait_writable(socket) : 1;
        if (ready == 0) {
            irvos_log_err("%s ERROR: timeout (written %d/%d)", kFunction, static_cast<int>(written),
                          static_cast<int>(total));
            *length = written;
            return -1;
        }
        if (ready < 0) {
            irvos_log_err("%s ERROR: select failed with errno %d (written %d/%d)", kFunction, errno,
                          static_cast<int>(written), static_cast<int>(total));
            *length = written;
            return -1;
        }
        const ssize_t sent = send(socket, data + written, total - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            written += static_cast<uint64_t>(sent);
            full = false;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            full = errno != EINTR;
            continue;
        }
        *length = written;
        if (errno == EPIPE) {
            return -1;  // the client went away: not worth a log line
        }
        const int error = errno;
        irvos_log_err("%s ERROR: write failed, total=%d, bytes_left=%d, size=%d (errno %d)", kFunction,
                      static_cast<int>(written), static_cast<int>(total - written), static_cast<int>(total), error);
        errno = error;
        return -1;
    }
    *length = written;
    return 0;
}

}  // extern "C"
