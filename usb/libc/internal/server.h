// The per-device server's internal entry points, shared by the library's files and reached
// by its tests through the static build. None of these is exported by libirvos_libc.
#pragma once

#include <cstdint>

#include "usb/libc/libc.h"

// Client types: the first byte a client sends.
enum ilc_client_type : int32_t {
    kClientNone = 0,
    kClientData = 1,
    kClientInert2 = 2,
    kClientTimeSync = 3,
    kClientImagePush = 4,
    kClientInert5 = 5,
    kClientScp = 6,
    // Not a handshake value: a push client whose image went over the size limit. It has had
    // its failure record; what it still sends is read and dropped until it ends its stream.
    kClientRefusedPush = 7,
    // Not a handshake value: a push client refused because another push or download of the
    // tracker is under way. It has had the busy record; what it sends is read and dropped
    // until it ends its stream. It never owns the push-active flag.
    kClientBusyPush = 8,
};

inline constexpr uint32_t kClientReceiveMax = 4096;  // bytes taken from a client per receive
inline constexpr uint32_t kTimeSyncPacket = 18;
inline constexpr uint32_t kTimeSyncBlock = 22;       // [u32 slot][18-byte packet]
inline constexpr uint32_t kDataRecordHeader = 8;     // [u32 channel or mask][u32 length]
inline constexpr uint32_t kScpRequestSize = 24;
// Bytes taken from an SCP client per receive: whole requests only, so that requests written
// back to back are never cut by the receive size.
inline constexpr uint32_t kScpReceiveMax = kClientReceiveMax / kScpRequestSize * kScpRequestSize;
inline constexpr uint32_t kScpAnswerMax = 512;
inline constexpr uint32_t kFwupHeaderSize = 24;
inline constexpr uint32_t kDfuStatusSize = 10;

// The server loop's pending firmware status poll.
typedef struct fwup_poll_state_t {
    int32_t active;
    int32_t client_socket;  // -1 none
    uint64_t deadline;      // monotonic ns of the next poll
    uint64_t ends_at;       // monotonic ns after which the download is given up
} fwup_poll_state_t;

// The read thread's demultiplexer state (all zero at start).
typedef struct ilc_demux_state_t {
    uint32_t in_record;     // 1 while a record's payload is being collected
    uint32_t channel_mask;  // also receives header bytes 0 to 3 while the header is incomplete
    uint32_t remaining;     // also receives header bytes 4 to 7 while the header is incomplete
    uint8_t header_count;   // header bytes collected, 0 to 8
    uint8_t dropping;       // the payload could not be kept: the record is consumed, not delivered
    var_buffer_t payload;
    uint32_t sequence_snapshot[kIlcChannels];
} ilc_demux_state_t;

// A relay request on "scp_queue": {type 2, the request, the client's socket, slot and
// connection generation}; the stop message carries the type 0 only.
typedef struct scp_queue_msg {
    uint32_t type;
    uint8_t request[kScpRequestSize];
    int32_t client_socket;
    int32_t slot;
    uint32_t generation;
} scp_queue_msg;
inline constexpr uint32_t kScpMessageRelay = 2;
inline constexpr uint32_t kScpMessageStop = 0;

// How a client's connection ended. Only a push client that ended its sending side has
// pushed a whole image; one that vanished or is closed by a shut-down has not.
enum ilc_close_reason : int32_t {
    kCloseEndOfStream = 0,
    kCloseDropped = 1,
};

extern "C" {

void socket_server_thread(sif_thread* thread, const char* name, void* user);
void read_thread(sif_thread* thread, const char* name, void* user);
void scp_thread(sif_thread* thread, const char* name, void* user);

// Consumes one bulk-IN read; the data callback of osal_usb_read_loop.
void handle_device_response(ilc_t* context, const uint8_t* bytes, int64_t length, void* state);
// Handles what one receive from the client in `slot` brought; 0, or -1 (close the client).
int32_t handle_client_request(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length);
// Closes the client in `slot`; 1 when an image was stashed for an immediate download here.
int32_t close_client(ilc_t* context, int32_t slot, ilc_close_reason reason);
// Writes all of `bytes` to a non-blocking socket; 0, or -1. `length` returns the bytes written.
// After a vanished peer errno is EPIPE (or ECONNRESET).
int32_t util_send_all(int32_t socket, const void* bytes, uint64_t* length);

// SCP requests of the client in `slot`: the whole 24-byte requests at the start of what one
// receive brought; a rest under 24 bytes is dropped.
void scp_handle_request(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length);
// Server thread, before an SCP client is closed because the server ends: every whole request
// still waiting on its connection is answered "not available now" (-3), so the client learns
// at once instead of waiting for an answer that will not come.
void scp_refuse_pending(ilc_t* context, int32_t slot);
int scp_message_is_type(void* message, void* wanted_type);
void scp_end_thread(ilc_t* context);

int32_t check_firmware_upgrade(ilc_t* context, int32_t slot, ilc_close_reason reason);
// Collects the bytes of a push client; a push that grows over the image size limit is
// refused with the failure record (the client then counts as kClientRefusedPush). 0, or -1
// (close the client).
int32_t collect_image(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length);
int32_t check_fwup_stash(ilc_t* context, fwup_poll_state_t* poll);
// The download; `client_socket` is set to -1 when the client has gone or takes no status
// records (it is closed then); the download goes on without it.
int32_t firmware_upgrade(ilc_t* context, var_buffer_t* image, int32_t* client_socket, fwup_poll_state_t* poll);
// One status poll. A download goes on whether its client is still there or not (one that has
// gone or takes no records is closed and dropped from forwarding), and on a success the
// tracker is switched back as always. One that is not over after fwup_download_max_ms is
// given up (the failure record to the client, the upgrading flag cleared, the tracker's status
// cleared; 0 with the poll inactive), so that no tracker is polled for ever and the next
// client finds it free.
int32_t poll_firmware_upgrade(ilc_t* context, fwup_poll_state_t* poll);
// Answers a push refused because another push or download is under way with the busy record
// and keeps reading (and dropping) what it sends until it ends its stream, so that it reads
// the record rather than finding its connection gone while it still sends.
void refuse_busy_push(ilc_t* context, int32_t slot);
// Ends a push that failed on the service's side: the client (when it is still there and its
// connection takes the record at once) reads the failure record, then its connection is closed
// and `client_socket` set to -1.
void fail_push(int32_t* client_socket);
// The payload over the firmware OUT pipe, in chunks of at most 1 MiB.
int32_t send_firmware_payload(ilc_t* context, const uint8_t* payload, uint64_t size);

}  // extern "C"
