// Control transfers on endpoint 0, bulk OUT writes and the monotonic clock.
#include <time.h>

#include <span>

#include "usb/osal/osal.h"

namespace {

using irvos::usbhost::Status;

// Carries control transfers and bulk writes from C callers to the context's USB interface object,
// and reads the monotonic clock. The C++ control function keeps the detailed Status, while the C
// entry points reduce it to a count or -1. A context without an interface yields kNoDevice and no
// transfer is tried. Failures are logged here before the result goes back to the caller.
const char* status_text(Status status) { return osal_io_return_string(irvos::osal::return_code_of(status)); }

}  // namespace

namespace irvos::osal {

Status send_on_endpoint_0(ilc_t* context, control_header_t* request, uint32_t timeout_ms, int* done) {
    // The log lines carry the name of the C entry point even when C++ code calls this function
    // directly.
    static const char* const kFunction = "osal_send_on_endpoint_0_timed_out";
    *done = 0;
    if (context == nullptr || request == nullptr) {
        irvos_log_err("osal_send_on_endpoint_0 -- NULL");
        return Status::kInvalid;
    }
    // Stays in place when there is no interface, so that case takes the same log branch as a
    // device that has gone.
    Status status = Status::kNoDevice;
    size_t transferred = 0;
    if (context->interface != nullptr) {
        const usbhost::ControlSetup setup{request->bmRequestType, request->bRequest, request->wValue,
                                          request->wIndex, request->wLength};
        std::span<uint8_t> data;
        if (request->data != nullptr) {
            // The caller's buffer must hold wLength bytes; the same number goes into the setup
            // data.
            data = std::span<uint8_t>(static_cast<uint8_t*>(request->data), request->wLength);
        }
        // The second time limit is 500 ms longer than the first: a timeout of 1000 passes {1000,
        // 1500}.
        status = context->interface->control(setup, data, {timeout_ms, timeout_ms + 500}, &transferred);
    }
    switch (status) {
        case Status::kSuccess:
            *done = static_cast<int>(transferred);
            break;
        case Status::kNoDevice:
            irvos_log_err("%s ERROR: no device", kFunction);
            break;
        case Status::kNotOpen:
            irvos_log_err("%s ERROR: device not open", kFunction);
            break;
        case Status::kAborted:
            irvos_log_err("%s ERROR: interrupted", kFunction);
            break;
        default:
            irvos_log_err("%s: Control request failed with error: %s", kFunction, status_text(status));
            break;
    }
    return status;
}

}  // namespace irvos::osal

extern "C" {

int osal_send_on_endpoint_0_timed_out(ilc_t* context, control_header_t* request, uint32_t timeout_ms) {
    int done = 0;
    // A successful request that moved no data returns 0, so callers must test for a negative
    // value, not for zero.
    return irvos::osal::send_on_endpoint_0(context, request, timeout_ms, &done) == Status::kSuccess ? done : -1;
}

int64_t osal_send_bulk_transfer(ilc_t* context, uint32_t pipe, const void* bytes, uint64_t length) {
    if (context == nullptr) {
        irvos_log_err("osal_send_bulk_transfer -- NULL == ilc");
        return -1;
    }
    Status status = Status::kNoDevice;
    // A null pointer is accepted only together with length 0.
    if (context->interface != nullptr && (bytes != nullptr || length == 0)) {
        status = context->interface->write_pipe(static_cast<uint8_t>(pipe),
                                                std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), length),
                                                {kControlTimeoutMs, kControlTimeoutMs + 500});
    }
    if (status == Status::kSuccess) {
        // write_pipe hands back no byte count here, so success is reported as the full requested
        // length.
        return static_cast<int64_t>(length);
    }
    const int32_t code = irvos::osal::return_code_of(status);
    irvos_log_err("%s WARNING: WritePipeTO failed with error %s (%08x)", "osal_send_bulk_transfer",
                  osal_io_return_string(code), static_cast<unsigned>(code));
    return -1;
}

void osal_prepare_short_reset(ilc_t*) {}

uint64_t osal_nanotime(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005. Only
    // differences between two readings are meaningful.
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // extern "C"
