// Opening, using and closing one connection of an upgrader.
#include "vys/modules/fw_upgrade/internal/transport_helper.h"

#include <cstring>

#include "vys/modules/fw_upgrade/internal/upgrader_log.h"

namespace irvos::fwupgrade {

// Timeouts and other codes without a case of their own come out as INTERNAL, so a caller that
// treats a timeout as normal has to test for it before converting.
irvos_fwupgrade_error_t from_transport(transport_error_t error) {
    switch (error) {
        case TRANSPORT_ERROR_NO_ERROR:
            return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
        case TRANSPORT_ERROR_INVALID_PARAMETER:
            return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
        case TRANSPORT_ERROR_CONNECTION_FAILED:
            return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
        default:
            return IRVOS_FWUPGRADE_ERROR_INTERNAL;
    }
}

// Bytes left from an earlier connection are forgotten first, even when opening then fails. The
// members transport and broken change only once the connection is up, so a failed attempt leaves
// both as they were.
irvos_fwupgrade_error_t transport_helper_t::open(const char* url, transport_mode_t mode) {
    pending_size = 0;
    transport_t* made = nullptr;
    if (transport_create(&made, storage, sizeof storage, url, transport_log, const_cast<irvos_fwupgrade_custom_log_t*>(log)) !=
        TRANSPORT_ERROR_NO_ERROR) {
        return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    }
    // A transport that was created but could not connect is still disconnected and destroyed here,
    // because no member refers to it yet and close() would not find it.
    if (transport_connect(made, mode, kConnectTimeoutUs) != TRANSPORT_ERROR_NO_ERROR) {
        (void)transport_disconnect(made);
        (void)transport_destroy(made);
        return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    }
    transport = made;
    broken = false;
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

// Clearing broken marks the close as deliberate: reopen_if_broken() then does nothing. Closing
// twice is harmless and reports success.
irvos_fwupgrade_error_t transport_helper_t::close() {
    broken = false;
    if (transport == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    }
    const bool disconnected = transport_disconnect(transport) == TRANSPORT_ERROR_NO_ERROR;
    // Runs even when the disconnect failed, so the transport is given up either way; a failure of
    // either step is reported at the end.
    const bool destroyed = transport_destroy(transport) == TRANSPORT_ERROR_NO_ERROR;
    transport = nullptr;
    pending_size = 0;
    return disconnected && destroyed ? IRVOS_FWUPGRADE_ERROR_NO_ERROR : IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
}

void transport_helper_t::drop() {
    (void)close();
    // Must follow close(), which clears the flag; set earlier, it would be lost and
    // reopen_if_broken() would never reconnect.
    broken = true;
}

irvos_fwupgrade_error_t transport_helper_t::reopen_if_broken(const char* url, transport_mode_t mode) {
    if (transport != nullptr || !broken) {
        return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    }
    const irvos_fwupgrade_error_t opened = open(url, mode);
    broken = opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR;  // the next call tries again
    return opened;
}

irvos_fwupgrade_error_t transport_helper_t::send(std::span<const uint8_t> bytes) {
    if (transport == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    }
    const irvos_fwupgrade_error_t sent = from_transport(transport_send(transport, bytes.data(), bytes.size(), 0));
    if (sent == IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED) {
        drop();
    }
    return sent;
}

// Unlike send(), a failed connection is only reported, not dropped, so the transport and the bytes
// already in pending stay available to the caller.
irvos_fwupgrade_error_t transport_helper_t::send_keeping(std::span<const uint8_t> bytes) {
    if (transport == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    }
    return from_transport(transport_send_keeping_client(transport, bytes.data(), bytes.size(), 0));
}

irvos_fwupgrade_error_t transport_helper_t::half_close() {
    if (transport == nullptr || transport_disconnect_send(transport) != TRANSPORT_ERROR_NO_ERROR) {
        return IRVOS_FWUPGRADE_ERROR_INTERNAL;
    }
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

// Waits once and appends what arrives to pending. A timeout also returns NO_ERROR, so callers tell
// whether anything came by looking at pending_size.
irvos_fwupgrade_error_t transport_helper_t::receive_some(uint64_t wait_us) {
    if (transport == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    }
    transport_t* waited[] = {transport};
    const transport_error_t waited_for = transport_wait(waited, 1, wait_us, nullptr);
    if (waited_for == TRANSPORT_ERROR_TIMED_OUT) {
        return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    }
    size_t size = 0;
    const uint8_t* data = nullptr;
    const transport_error_t received =
        waited_for != TRANSPORT_ERROR_NO_ERROR ? waited_for : transport_receive(transport, &size, &data, nullptr);
    if (received != TRANSPORT_ERROR_NO_ERROR) {
        // The transport closes its socket when the peer ends the stream: only a new
        // connection can serve again.
        if (received == TRANSPORT_ERROR_CONNECTION_FAILED) {
            // Dropping also empties pending, so bytes received earlier but not yet consumed are
            // gone after this error.
            drop();
        }
        return from_transport(received);
    }
    // Compared by subtraction, which cannot wrap because pending_size never exceeds the buffer; a
    // piece that does not fit is not copied even in part.
    if (size > sizeof pending - pending_size) {
        return IRVOS_FWUPGRADE_ERROR_INTERNAL;  // the callers keep less than one answer waiting
    }
    if (size != 0) {
        std::memcpy(pending + pending_size, data, size);
        pending_size += size;
    }
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

// Removes count bytes from the front: with 10 pending and count 4, bytes 4 to 9 move to 0 to 5 and
// 6 remain. A count beyond what is pending just empties the buffer.
void transport_helper_t::consume(size_t count) {
    if (count >= pending_size) {
        pending_size = 0;
        return;
    }
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(pending, pending + count, pending_size - count);
    pending_size -= count;
}

}  // namespace irvos::fwupgrade
