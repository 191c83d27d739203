// The signal transport's operations: open and close the pipe, and put one wake-up byte in it.
#include "modules/tracker/modules/transport/internal/transport_signal.h"

using irvos::transport::close_descriptor;

transport_error_t transport_signal_t::connect(transport_mode_t, uint64_t) {
    // Connecting twice starts afresh instead of leaking the old pipe.
    disconnect();
    if (!irvos::transport::open_wakeup_pipe(pipe_read_, pipe_write_)) {
        return report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "connect");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_signal_t::disconnect() {
    // The write end first: a cancel on another thread never writes into a pipe without reader.
    close_descriptor(pipe_write_);
    close_descriptor(pipe_read_);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_signal_t::cancel_wait() {
    if (!irvos::transport::raise_wakeup(pipe_read_, pipe_write_, kDrain)) {
        disconnect();
        return report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "cancel_wait");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}
