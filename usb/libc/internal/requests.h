// Sending a request of the control request table on endpoint 0, as every request of the
// service goes: wIndex 0 (interface 0) and a 5,000 ms time-out.
#pragma once

#include <cstdint>

#include "usb/osal/control_request.h"

namespace irvos::libc {

// How the tracker took a request.
enum class RequestOutcome {
    kDone,
    kRefused,     // the request stalled: the tracker said no
    kUnanswered,  // no answer: the tracker left the bus, did not respond, or the transfer failed
};

// Sends the request and tells a refusal from a tracker that did not answer.
inline RequestOutcome send_request_for_outcome(ilc_t* context, uint32_t kind, uint16_t value, void* data) {
    control_header_t request{};
    ilc_set_control_header(&request, kind, context->request_index, value, 0, data);
    int done = 0;
    const usbhost::Status status = osal::send_on_endpoint_0(context, &request, kControlTimeoutMs, &done);
    if (status == usbhost::Status::kSuccess) {
        return RequestOutcome::kDone;
    }
    return status == usbhost::Status::kStall ? RequestOutcome::kRefused : RequestOutcome::kUnanswered;
}

// The bytes of the data stage, or -1.
inline int send_request(ilc_t* context, uint32_t kind, uint16_t value = 0, uint16_t channel = 0,
                        void* data = nullptr) {
    control_header_t request{};
    ilc_set_control_header(&request, kind, context->request_index, value, channel, data);
    return osal_send_on_endpoint_0_timed_out(context, &request, kControlTimeoutMs);
}

}  // namespace irvos::libc
