// The signal transport's operations: open and close the eventfd, raise and take its wake-up.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "modules/tracker/modules/transport/internal/transport_signal.h"

using irvos::transport::close_descriptor;

transport_error_t transport_signal_t::connect(transport_mode_t, uint64_t) {
    // Connecting twice starts afresh instead of leaking the old descriptor.
    disconnect();
    const int event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) {
        return report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "connect");
    }
    pending_.store(0);
    event_.store(event);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_signal_t::disconnect() {
    close_descriptor(event_);
    pending_.store(0);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_signal_t::cancel_wait() {
    const int event = event_.load();
    if (event < 0) {
        return report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "cancel_wait");
    }
    // Already pending: the one wake-up ends the next wait as several would.
    if (pending_.exchange(1) != 0) {
        return TRANSPORT_ERROR_NO_ERROR;
    }
    const uint64_t one = 1;
    for (;;) {
        if (::write(event, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
            return TRANSPORT_ERROR_NO_ERROR;
        }
        // A counter at its limit already holds a wake-up.
        if (errno == EAGAIN) return TRANSPORT_ERROR_NO_ERROR;
        if (errno != EINTR) break;
    }
    disconnect();
    return report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "cancel_wait");
}

bool transport_signal_t::take_wakeup() {
    // Emptied first, cleared after: a signal between the two finds the flag still set and adds
    // nothing, and this wait (which ends now) already counts for it.
    uint64_t count = 0;
    bool read = false;
    for (;;) {
        if (::read(event_.load(), &count, sizeof count) >= 0) {
            read = true;
            break;
        }
        if (errno != EINTR) {
            read = errno == EAGAIN;
            break;
        }
    }
    pending_.store(0);
    return read;
}
