// The one table of USB control requests that the USB device service sends, kinds 0 to 24.
// libirvos_libc exports ilc_set_control_header; the table lives beside the access layer that
// sends the records (osal_send_on_endpoint_0_timed_out).
#pragma once

#include <cstdint>

#include "usb/osal/osal.h"

enum ilc_request_kind : uint32_t {
    kIlcDfuDetach = 0,
    kIlcDfuGetStatus = 1,
    kIlcDfuClearStatus = 2,
    kIlcDfuAbort = 3,
    kIlcDfuGetState = 4,
    kIlcDfuDownloadHeader = 5,
    kIlcDfuDownloadSize = 6,
    kIlcDfuDownloadEnd = 7,
    kIlcModeSwitch = 9,
    kIlcEmpty = 19,
    kIlcChannelOpen = 20,
    kIlcChannelClose = 21,
    kIlcTimeSync = 22,
    kIlcScpRequest = 23,
    kIlcScpAnswer = 24,
};

extern "C" {

// Fills `record` for request `kind`: wIndex and the data pointer as given, bmRequestType,
// bRequest and wLength by the kind, wValue from `value` (kinds 5 to 7, 9, 11 to 18) or from
// `channel` (kinds 20 and 21). Kind 19 and kinds above 24 give an all-zero record.
__attribute__((visibility("default"))) void ilc_set_control_header(control_header_t* record, uint32_t kind,
                                                                   uint16_t index, uint16_t value, uint16_t channel,
                                                                   void* data);

}  // extern "C"
