// The USB access layer of the USB device service: the per-device context ilc_t for an opened
// USB interface (with its pipes found by endpoint number), control transfers on endpoint 0,
// bulk OUT writes, the bulk-IN read loop of the read thread, the local socket helpers, the
// clean-up of a context, the growable byte buffer, error logging and the names of return
// and DFU status codes. Devices are reached only through platform/usbhost.
//
// Fields that several threads touch (the running and read-loop flags, client sockets, the
// data channel table) are single 32-bit words; access them with std::atomic_ref.
#pragma once

#include <poll.h>

#include <cstdint>

#include "platform/usbhost/usbhost.h"
#include "usb/osal/export.h"
#include "usb/osal/sif.h"

inline constexpr int kIlcClientSlots = 32;
inline constexpr int kIlcChannels = 32;
// Descriptors of the server's wait: the server socket, the stop pipe's read end, 32 clients.
inline constexpr int kIlcPollEntries = 2 + kIlcClientSlots;

inline constexpr uint16_t kProductUpgradeMode = 0x0102;
inline constexpr uint8_t kEndpointDataOut = 5;
inline constexpr uint8_t kEndpointDataIn = 3;
inline constexpr uint8_t kEndpointFirmwareOut = 4;
inline constexpr uint32_t kReadBufferSize = 262144;
inline constexpr uint32_t kControlTimeoutMs = 5000;

// Growable byte buffer; all zero is the empty buffer.
typedef struct var_buffer_t {
    uint8_t* data;
    uint64_t length;
    uint64_t capacity;
} var_buffer_t;

// One client slot of the local server.
typedef struct fd_pair_t {
    var_buffer_t buffer;  // image bytes of a push client (type 4)
    int32_t socket;       // -1 when the slot is free
    int32_t channel;      // data channel of a type 1 client, -1 otherwise
    int32_t type;         // client type, 0 until the first byte came
} fd_pair_t;

typedef struct ilc_channel_t {
    int32_t client_slot;     // -1 when the channel is free
    uint32_t open_sequence;  // open counter value when last opened
} ilc_channel_t;

// A control request: the device request layout plus the data pointer.
typedef struct control_header_t {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    void* data;
} control_header_t;

// The per-device server state of libirvos_libc (client slot locks and connection
// generations); created by ilc_start and freed by ilc_clean, null until then.
typedef struct ilc_libc_state ilc_libc_state;

typedef struct ilc_t {
    char* name;  // "IRVOS-" + serial, owned
    fd_pair_t clients[kIlcClientSlots];
    int32_t server_socket;
    int32_t highest_descriptor;
    // The server's wait set (poll, not select, so descriptors above 1023 work): entry 0 the
    // server socket, entry 1 the stop pipe's read end, then the clients' sockets.
    struct pollfd read_set[kIlcPollEntries];
    int32_t read_set_count;
    int32_t running;
    sif_thread* server_thread;
    int32_t read_loop_flag;
    sif_thread* read_thread;
    sif_thread* scp_thread;
    irvos::usbhost::Interface* interface;  // the caller's
    int32_t push_active;
    int32_t upgrading;
    int32_t scp_queue;
    int32_t scp_stop;
    ilc_channel_t channels[kIlcChannels];
    uint32_t open_counter;
    uint32_t product_id;
    sif_context* sif;
    uint16_t request_index;  // wIndex of every control request: interface 0
    int32_t stop_pipe[2];    // read end, write end; -1 before the pipe exists
    uint32_t data_out_pipe;
    uint32_t firmware_out_pipe;
    uint32_t data_in_pipe;
    int32_t firmware_packet_size;
    ilc_libc_state* libc_state;  // owned by libirvos_libc; osal_clean leaves it alone
} ilc_t;

// callback(context, bytes, byte count, user argument)
typedef void (*osal_read_callback)(ilc_t* context, const uint8_t* bytes, int64_t count, void* user);

extern "C" {

// A context for an opened interface 0, or null (logged). The interface stays the caller's.
// A name that is not a safe file name ([A-Za-z0-9._-], no "..") is refused.
IRVOS_OSAL_API ilc_t* osal_new_irvos_libc(irvos::usbhost::Interface* interface, const char* name,
                                          uint16_t product_id);
IRVOS_OSAL_API void osal_clean(ilc_t* context);
// Bytes of the data stage (0 to wLength), or -1.
IRVOS_OSAL_API int osal_send_on_endpoint_0_timed_out(ilc_t* context, control_header_t* request,
                                                     uint32_t timeout_ms);
// The length, or -1.
IRVOS_OSAL_API int64_t osal_send_bulk_transfer(ilc_t* context, uint32_t pipe, const void* bytes, uint64_t length);
// Runs on the calling thread; 1 when the loop ran and was stopped (or the device was gone
// already), 0 after a logged failure to start.
IRVOS_OSAL_API int osal_usb_read_loop(ilc_t* context, osal_read_callback callback, void* user);
IRVOS_OSAL_API void osal_stop_read_loop(ilc_t* context);
IRVOS_OSAL_API int osal_bind_to_socket(ilc_t* context);
IRVOS_OSAL_API int osal_set_non_blocking(int descriptor);
IRVOS_OSAL_API void osal_build_select_list(ilc_t* context, int server_socket);
IRVOS_OSAL_API int osal_delete_socket_file(ilc_t* context);
IRVOS_OSAL_API void osal_prepare_short_reset(ilc_t* context);
IRVOS_OSAL_API uint64_t osal_nanotime(void);

IRVOS_OSAL_API void fd_pair_clear(fd_pair_t* pair);
IRVOS_OSAL_API int var_buffer_push(var_buffer_t* buffer, const void* bytes, uint64_t count);
IRVOS_OSAL_API void var_buffer_clear(var_buffer_t* buffer);
IRVOS_OSAL_API void var_buffer_reset(var_buffer_t* buffer, int64_t limit);

IRVOS_OSAL_API void irvos_log_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
IRVOS_OSAL_API void CrossLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
IRVOS_OSAL_API const char* osal_io_return_string(int32_t code);
IRVOS_OSAL_API const char* dfu_status_mnemonic(uint8_t status);

}  // extern "C"

namespace irvos::osal {

// The tracker's product class decides its pipes and threads: the normal class (0x0103 to
// 0x0199 and 0x0200 to 0x03FF) has the data pipes, upgrade mode (0x0102) the firmware pipe.
constexpr bool is_normal_class(uint32_t product_id) {
    return (product_id >= 0x0103 && product_id <= 0x0199) || (product_id >= 0x0200 && product_id <= 0x03FF);
}
constexpr bool is_upgrade_mode(uint32_t product_id) { return product_id == kProductUpgradeMode; }

// The platform return code (IOKit's values, see return_codes.h) for a USB host status.
IRVOS_OSAL_API int32_t return_code_of(usbhost::Status status);

// osal_send_on_endpoint_0_timed_out with the USB host's status of the transfer, for callers
// that must tell a request the tracker refused (kStall) from a tracker that went away or did
// not answer. `done` receives the bytes of the data stage (0 on failure). Failures are logged.
IRVOS_OSAL_API usbhost::Status send_on_endpoint_0(ilc_t* context, control_header_t* request, uint32_t timeout_ms,
                                                  int* done);

// One line to the system log at info level (the service's own lines are errors otherwise).
IRVOS_OSAL_API void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when `name` may name a file in the run folder: 1 to 255 characters of
// [A-Za-z0-9._-], without "..".
IRVOS_OSAL_API bool is_safe_device_name(const char* name);

}  // namespace irvos::osal
