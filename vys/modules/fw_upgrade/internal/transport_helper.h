// transport_helper_t: one connection that an upgrader opens to its tracker (through the socket
// transport built in its own storage), with the state receiver of the upgrade it carries and
// the received bytes that do not make a whole answer or record yet. A connection that fails
// while in use (the peer ended it, a send or receive failed, an answer never came) is closed
// and marked broken, so that the next call opens it again instead of failing at once forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/tracker/modules/transport/transport.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

inline constexpr size_t kTransportStorageSize = 18'000;
inline constexpr size_t kRequestCapacity = 256;
inline constexpr uint64_t kConnectTimeoutUs = 100'000;
inline constexpr uint64_t kReadableWaitUs = 50'000;
// One receive's bytes on top of the longest partial answer that may be waiting.
inline constexpr size_t kPendingCapacity = TRANSPORT_RECEIVE_BUFFER_SIZE + 1024;

// The library's result for a transport result.
irvos_fwupgrade_error_t from_transport(transport_error_t error);

struct transport_helper_t {
    const irvos_fwupgrade_custom_log_t* log = nullptr;  // the context's record
    void* receiver_user_data = nullptr;
    fwupgrade_state_receiver_func_t receiver = nullptr;
    transport_t* transport = nullptr;  // null while closed
    uint8_t request[kRequestCapacity] = {};
    size_t request_capacity = kRequestCapacity;
    size_t request_size = 0;
    uint8_t pending[kPendingCapacity] = {};
    size_t pending_size = 0;
    bool broken = false;  // closed because it failed while in use; reopen_if_broken opens it again
    alignas(std::max_align_t) uint8_t storage[kTransportStorageSize] = {};

    bool is_open() const { return transport != nullptr; }
    // Creates and connects the transport for `url` in `mode`; 4 when that fails (whatever was
    // made is taken down again).
    irvos_fwupgrade_error_t open(const char* url, transport_mode_t mode);
    // Disconnects and destroys; 4 when either failed; 0 when nothing was open. A deliberate
    // close: the connection is not marked broken.
    irvos_fwupgrade_error_t close();
    // Closes a connection that can no longer be trusted and marks it broken.
    void drop();
    // Opens the connection again when it broke while in use (4 when that fails); 0 otherwise.
    irvos_fwupgrade_error_t reopen_if_broken(const char* url, transport_mode_t mode);
    // 4 when not open. A connection that fails is dropped.
    irvos_fwupgrade_error_t send(std::span<const uint8_t> bytes);
    // As send, but a connection that fails stays open for reading what the peer sent before it
    // went; the caller drops it then.
    irvos_fwupgrade_error_t send_keeping(std::span<const uint8_t> bytes);
    irvos_fwupgrade_error_t send_request() { return send({request, request_size}); }
    // Ends the sending direction; 1 when that fails.
    irvos_fwupgrade_error_t half_close();
    // Waits up to `wait_us` (50 ms unless given) for the connection to be readable and appends
    // what arrived to the pending bytes (nothing when nothing came). A connection that fails is
    // dropped.
    irvos_fwupgrade_error_t receive_some(uint64_t wait_us = kReadableWaitUs);
    // Drops the first `count` pending bytes.
    void consume(size_t count);
};

}  // namespace irvos::fwupgrade
