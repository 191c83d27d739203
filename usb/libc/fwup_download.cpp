// The firmware image push: a complete image is parked in the stash and the tracker switched
// to upgrade mode; the server instance of the tracker in upgrade mode downloads it with the
// DFU 1.1 requests (sent as vendor requests), forwards every status record to the pushing
// client, polls until the tracker reports dfuMANIFEST or dfuERROR, and switches the tracker
// back. SCP clients are parked across both switches. A push that the service cannot carry
// out (an image over the size limit, a tracker that refuses the switch, a download or status
// poll that fails, a download still not over at its bound) is answered with one failure
// record before its connection closes, so the client tells a failed write from a tracker that
// went away and never waits for nothing; a push refused because another one is under way
// reads the busy record instead. A download once begun is carried through whether its client
// is still there or not: a tracker left half-written would stay in upgrade mode. A status
// record goes to the client only when its connection takes it at once, so a client that
// stops reading never holds the server thread: it is dropped, and the download goes on.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/le.h"
#include "usb/libc/internal/libc_settings.h"
#include "usb/libc/internal/requests.h"
#include "usb/libc/internal/server.h"
#include "usb/libc/internal/stash.h"

namespace irvos::libc {
namespace {

constexpr uint64_t kChunkSize = 1u << 20;
constexpr uint16_t kDownloadHeaderValue = 8;
constexpr uint16_t kDownloadValue = 3;
constexpr uint16_t kEnterUpgradeMode = 3;
constexpr uint16_t kLeaveUpgradeMode = 4;
constexpr uint16_t kModeSwitchDataSize = 18;
constexpr uint8_t kDfuManifest = 7;
constexpr uint8_t kDfuError = 10;
constexpr int kDfuStateOffset = 4;
// The device's bwPollTimeout counts in units of 10 ms here.
constexpr uint64_t kPollUnitNs = 10'000'000u;
// What a push client reads when the service gives up on its push: a status record in the
// layout of a DFU GETSTATUS answer with bStatus errUNKNOWN and bState dfuERROR.
constexpr uint8_t kPushFailedRecord[kDfuStatusSize] = {0x0E, 0, 0, 0, kDfuError, 0, 0, 0, 0, 0};
// What a push client reads when its push is refused because another push or download of the
// tracker is under way: bStatus errUNKNOWN with bState dfuDNBUSY, a pair that no tracker
// reports (an error status goes with dfuERROR), so the client tells it from a tracker's record.
constexpr uint8_t kDfuDownloadBusy = 4;
constexpr uint8_t kPushBusyRecord[kDfuStatusSize] = {0x0E, 0, 0, 0, kDfuDownloadBusy, 0, 0, 0, 0, 0};

// A tracker that takes the switch re-enumerates at once and may leave the bus before its
// acknowledgement gets out, so only a refusal (a stall) means it stays as it is.
RequestOutcome switch_mode(ilc_t* context, uint16_t value) {
    uint8_t data[kModeSwitchDataSize] = {};  // the tracker reads nothing from the data stage
    osal_prepare_short_reset(context);
    return send_request_for_outcome(context, kIlcModeSwitch, value, data);
}

// Parks the SCP clients for the next server instance; their slots are emptied, not closed.
bool stash_scp_clients(ilc_t* context) {
    if (fwup_stash_scp(context) != 0) {
        return false;
    }
    for (int slot = 0; slot < kIlcClientSlots; ++slot) {
        if (context->clients[slot].type == kClientScp) {
            release_slot(context, slot);
        }
    }
    return true;
}

void close_socket(int32_t* socket) {
    if (*socket >= 0) {
        close(*socket);
        *socket = -1;
    }
}

// One status record to a push client, only if its connection takes the whole record at once:
// the server thread never waits for a client. True when it was written.
bool send_record_now(int32_t socket, const uint8_t* record) {
    ssize_t sent = -1;
    do {
        sent = send(socket, record, kDfuStatusSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(kDfuStatusSize);
}

// Sends one status record to the push client. A client that has gone, or that does not take
// its records (its connection is full: it stopped reading), is closed and dropped from
// forwarding; the download goes on without it.
void forward_status(int32_t* socket, const uint8_t* record) {
    if (*socket < 0 || send_record_now(*socket, record)) {
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        irvos_log_err("%s: the push client takes no status records; it is dropped, the download goes on",
                      "forward_status");
    }
    close_socket(socket);
}

// DFU GETSTATUS, forwarded to the client as one whole 10-byte record: the client cuts its
// stream into records of that size, so a shorter answer (a DFU 1.1 device answers 6 bytes) goes
// out padded with zeros. False when the request failed or the answer carries no bState.
bool get_status(ilc_t* context, int32_t* socket, uint8_t (&record)[kDfuStatusSize]) {
    std::memset(record, 0, sizeof record);
    const int done = send_request(context, kIlcDfuGetStatus, 0, 0, record);
    if (done < 0) {
        return false;
    }
    if (done <= kDfuStateOffset) {
        irvos_log_err("%s ERROR: DFU status answer of %d bytes carries no state", "get_status", done);
        return false;
    }
    forward_status(socket, record);
    return true;
}

int32_t stash_image(ilc_t* context, int32_t slot, const char* failure) {
    fd_pair_t& client = context->clients[slot];
    if (fwup_stash_data(&client.buffer, word(client.socket).load(), context->name) != 0) {
        irvos_log_err("%s: %s", "check_firmware_upgrade", failure);
        // The push ends here (its client is closed next): it reads why, as any push that the
        // service gives up on, rather than a bare end of its connection.
        (void)send_to_client(context, slot, kPushFailedRecord, sizeof kPushFailedRecord);
        return -1;
    }
    release_slot(context, slot);  // the image and the connection belong to the stash now
    return 0;
}

// The tracker did not take the switch to upgrade mode: the image stored a moment ago comes
// back out, its client reads the failure record and is closed, and the SCP clients stay with
// this server.
void abandon_push(ilc_t* context, int32_t client_socket) {
    irvos_log_err("%s ERROR: the tracker refused the switch to upgrade mode", "check_firmware_upgrade");
    fwup_stash_entry_t entry = take_back_image(context->name, client_socket);
    var_buffer_clear(&entry.image);
    int32_t socket = entry.client_socket;
    fail_push(&socket);
}

// Ends a download that is not over: the client (when still there) reads the failure record,
// the tracker's status is cleared and the server serves as before, so that the next client
// finds the tracker idle in upgrade mode and may ask its state, read its metadata or push
// again. The tracker answered the poll just before, so a refused CLRSTATUS (a tracker that
// is still busy) does not end the server.
void give_up_download(ilc_t* context, fwup_poll_state_t* poll, const char* why) {
    irvos_log_err("%s ERROR: %s; the download is given up", "poll_firmware_upgrade", why);
    context->upgrading = 0;
    fail_push(&poll->client_socket);
    if (send_request(context, kIlcDfuClearStatus) < 0) {
        irvos_log_err("%s ERROR: DFU CLRSTATUS after giving up failed", "poll_firmware_upgrade");
    }
    poll->active = 0;
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

int32_t check_firmware_upgrade(ilc_t* context, int32_t slot, ilc_close_reason reason) {
    using namespace irvos::libc;
    fd_pair_t& client = context->clients[slot];
    if (client.type != kClientImagePush || client.buffer.length < kFwupHeaderSize || reason != kCloseEndOfStream) {
        return 0;  // no whole image: the client is closed and its bytes freed
    }
    if (is_normal_class(context->product_id)) {
        const int32_t client_socket = word(client.socket).load();
        if (stash_image(context, slot, "failed stashing firmware upgrade data") != 0) {
            return 0;
        }
        if (switch_mode(context, kEnterUpgradeMode) == RequestOutcome::kRefused) {
            abandon_push(context, client_socket);
            return 0;
        }
        // Taken, or gone before it answered: the image and the SCP clients wait in the stash
        // for the tracker's instance in upgrade mode (or expire when it never comes).
        (void)stash_scp_clients(context);
        return 0;
    }
    if (is_upgrade_mode(context->product_id)) {
        return stash_image(context, slot, "failed stashing firmware data for 0x102") == 0 ? 1 : 0;
    }
    return 0;
}

void fail_push(int32_t* client_socket) {
    using namespace irvos::libc;
    if (*client_socket < 0) {
        return;
    }
    (void)send_record_now(*client_socket, kPushFailedRecord);  // a client that reads nothing is not waited for
    close_socket(client_socket);
}

int32_t collect_image(ilc_t* context, int32_t slot, const uint8_t* bytes, uint64_t length) {
    using namespace irvos::libc;
    fd_pair_t& client = context->clients[slot];
    const uint64_t limit = image_max_bytes();
    if (length > limit || client.buffer.length > limit - length) {
        irvos_log_err("%s ERROR: firmware image over %llu bytes refused", "collect_image",
                      static_cast<unsigned long long>(limit));
        var_buffer_clear(&client.buffer);
        client.type = kClientRefusedPush;
        (void)send_to_client(context, slot, kPushFailedRecord, sizeof kPushFailedRecord);
        return 0;
    }
    if (var_buffer_push(&client.buffer, bytes, length) != 0) {
        irvos_log_err("%s ERROR: var_buffer_push failed", "handle_client_request");
        return -1;
    }
    return 0;
}

int32_t check_fwup_stash(ilc_t* context, fwup_poll_state_t* poll) {
    using namespace irvos::libc;
    fwup_stash_entry_t entry = fwup_pop_stash(context->name);
    if (entry.image.length == 0) {
        return 0;
    }
    int32_t socket = entry.client_socket;
    if (!is_upgrade_mode(context->product_id)) {
        // Only a tracker in upgrade mode can take it; held here, the image would wait for
        // nothing and its client would never learn the push is over.
        var_buffer_clear(&entry.image);
        fail_push(&socket);
        return 0;
    }
    int32_t result = 0;
    if (firmware_upgrade(context, &entry.image, &socket, poll) != 0) {
        context->upgrading = 0;
        fail_push(&socket);
        irvos_log_err("LCFS: firmware_upgrade failed");
        if (send_request(context, kIlcDfuClearStatus) < 0) {
            result = -1;
        }
    }
    var_buffer_clear(&entry.image);
    return result;
}

int32_t send_firmware_payload(ilc_t* context, const uint8_t* payload, uint64_t size) {
    static const char* const kFunction = "bulk_firmware";
    const uint64_t packet =
        context->firmware_packet_size > 0 ? static_cast<uint64_t>(context->firmware_packet_size) : 0;
    const uint32_t pipe = context->firmware_out_pipe;
    for (uint64_t offset = 0; offset < size; offset += irvos::libc::kChunkSize) {
        const uint64_t chunk = std::min(irvos::libc::kChunkSize, size - offset);
        const uint8_t* bytes = payload + offset;
        if (packet >= 2 && chunk % packet == 0) {
            // A chunk of whole packets goes as two writes, so that the transfer ends with a
            // short packet rather than on a packet boundary.
            const uint64_t half = packet / 2;
            if (osal_send_bulk_transfer(context, pipe, bytes, half) < 0) {
                irvos_log_err("%s: failed sending %d/%d", kFunction, static_cast<int>(half), static_cast<int>(chunk));
                return -1;
            }
            if (osal_send_bulk_transfer(context, pipe, bytes + half, chunk - half) < 0) {
                irvos_log_err("%s: failed sending remaining %d/%d", kFunction, static_cast<int>(chunk - half),
                              static_cast<int>(chunk));
                return -1;
            }
        } else if (osal_send_bulk_transfer(context, pipe, bytes, chunk) < 0) {
            return -1;
        }
    }
    return 0;
}

int32_t firmware_upgrade(ilc_t* context, var_buffer_t* image, int32_t* client_socket, fwup_poll_state_t* poll) {
    using namespace irvos::libc;
    const uint64_t ends_at = osal_nanotime() + download_max_ns();
    context->upgrading = 1;
    if (image->length < kFwupHeaderSize || image->length - kFwupHeaderSize > UINT32_MAX) {
        irvos_log_err("%s ERROR: image of %llu bytes refused (24-byte header and a payload below 4 GiB needed)",
                      "firmware_upgrade", static_cast<unsigned long long>(image->length));
        return -1;
    }
    const uint32_t payload_size = static_cast<uint32_t>(image->length - kFwupHeaderSize);
    uint8_t header[kFwupHeaderSize];
    std::memcpy(header, image->data, sizeof header);
    uint8_t size_field[4];
    put_u32(size_field, payload_size);
    uint8_t record[kDfuStatusSize];
    if (send_request(context, kIlcDfuClearStatus) < 0 ||
        send_request(context, kIlcDfuDownloadHeader, kDownloadHeaderValue, 0, header) < 0 ||
        !get_status(context, client_socket, record) ||
        send_request(context, kIlcDfuDownloadSize, kDownloadValue, 0, size_field) < 0) {
        return -1;
    }
    if (payload_size != 0 && send_firmware_payload(context, image->data + kFwupHeaderSize, payload_size) != 0) {
        return -1;
    }
    if (!get_status(context, client_socket, record) || send_request(context, kIlcDfuDownloadEnd, kDownloadValue) < 0) {
        return -1;
    }
    *poll = fwup_poll_state_t{1, *client_socket, 0, ends_at};
    return 0;
}

int32_t poll_firmware_upgrade(ilc_t* context, fwup_poll_state_t* poll) {
    using namespace irvos::libc;
    uint8_t record[kDfuStatusSize];
    if (!get_status(context, &poll->client_socket, record)) {
        return -1;
    }
    const uint8_t state = record[4];
    if (state == kDfuManifest) {
        close_socket(&poll->client_socket);
        context->upgrading = 0;
        // A tracker that refuses to switch back stays in upgrade mode and keeps this server, and
        // its SCP clients with it; one that switched, answered or not, hands them on.
        if (switch_mode(context, kLeaveUpgradeMode) != RequestOutcome::kRefused && !stash_scp_clients(context)) {
            irvos_log_err("%s ERROR: failed stashing SCP", "poll_firmware_upgrade");
        }
        return 0;
    }
    if (state == kDfuError) {
        irvos_log_err("LPFU: got dfuERROR, status %s", dfu_status_mnemonic(record[0]));
        close_socket(&poll->client_socket);  // the tracker's own failure record has reached it
        return -1;
    }
    // Not over yet: polled on until its final state, with or without its client (a tracker
    // abandoned half-written would stay in upgrade mode), but never longer than the bound.
    const uint64_t now = osal_nanotime();
    if (now >= poll->ends_at) {
        give_up_download(context, poll, "no final state within fwup_download_max_ms");
        return 0;
    }
    const uint64_t timeout = static_cast<uint64_t>(record[1]) | static_cast<uint64_t>(record[2]) << 8 |
                             static_cast<uint64_t>(record[3]) << 16;
    *poll = fwup_poll_state_t{1, poll->client_socket, std::min(now + timeout * kPollUnitNs, poll->ends_at),
                              poll->ends_at};
    return 0;
}

void refuse_busy_push(ilc_t* context, int32_t slot) {
    using namespace irvos::libc;
    context->clients[slot].type = kClientBusyPush;
    (void)send_to_client(context, slot, kPushBusyRecord, sizeof kPushBusyRecord);
}

}  // extern "C"
