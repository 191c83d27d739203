// The bulk-IN read loop of the read thread: reads 256 KiB at a time from the data IN pipe and
// hands every non-empty read to the caller's callback, until it is stopped or the device goes.
#include <atomic>
#include <vector>

#include "usb/osal/osal.h"

namespace {

using irvos::usbhost::Status;

constexpr uint32_t kIdleRetryMs = 50;

const char* status_text(Status status) { return osal_io_return_string(irvos::osal::return_code_of(status)); }

}  // namespace

extern "C" {

int osal_usb_read_loop(ilc_t* context, osal_read_callback callback, void* user) {
    if (context == nullptr || context->interface == nullptr || callback == nullptr) {
        return 0;
    }
    if (std::atomic_ref<int32_t>(context->read_loop_flag).load() == 0) {
        return 1;  // stopped before it started
    }
    std::vector<uint8_t> buffer(kReadBufferSize, 0);
    auto on_read = [&](Status status, size_t bytes) {
        if (irvos::usbhost::is_stop_status(status)) {
            return false;
        }
        bool delivered = false;
        if (status != Status::kSuccess) {
            irvos_log_err("%s ERROR: other error occurred (%s)", "break_on_return", status_text(status));
            irvos_log_err("%s ERROR: error %s returned", "handle_packet_mac", status_text(status));
        } else if (bytes == 0) {
            irvos_log_err("%s: reached here successfully, but with 0 packet size!", "handle_packet_mac");
        } else {
            callback(context, buffer.data(), static_cast<int64_t>(bytes), user);
            delivered = true;
        }
        if (!delivered) {
            sif_msleep(kIdleRetryMs);  // a flaky bus must not spin the thread
        }
        return true;
    };
    const irvos::usbhost::ReadLoopEnd end =
        context->interface->read_loop(static_cast<uint8_t>(context->data_in_pipe), buffer, on_read);
    if (end.status == Status::kSuccess || irvos::usbhost::is_stop_status(end.status)) {
        return 1;
    }
    irvos_log_err("%s ERROR: other error occurred (%s)", "break_on_return", status_text(end.status));
    return end.started ? 1 : 0;
}

void osal_stop_read_loop(ilc_t* context) {
    if (context == nullptr) {
        return;
    }
    std::atomic_ref<int32_t>(context->read_loop_flag).store(0);
    if (context->interface != nullptr) {
        context->interface->stop_read_loop();
    }
}

}  // extern "C"
