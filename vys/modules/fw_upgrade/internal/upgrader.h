// upgrader_t: what a context asks of the upgrader that its URL chose. Every operation runs on
// the caller's thread and blocks until its answer has arrived. Upgraders are built in the
// context's storage and release nothing when they end (the storage is the context's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

class upgrader_t {
public:
    upgrader_t() = default;
    upgrader_t(const upgrader_t&) = delete;
    upgrader_t& operator=(const upgrader_t&) = delete;

    // Keeps the URL (at most 255 characters) and the context's log record (which outlives the
    // upgrader) and opens the command connection.
    virtual irvos_fwupgrade_error_t initialize(const char* url, const irvos_fwupgrade_custom_log_t* log) = 0;
    // Closes the command connection.
    virtual irvos_fwupgrade_error_t terminate() = 0;
    // The tracker's upgrade-protocol version.
    virtual irvos_fwupgrade_error_t get_version(int32_t* version) = 0;
    virtual irvos_fwupgrade_error_t get_state(irvos_fwupgrade_state_t* state) = 0;
    virtual irvos_fwupgrade_error_t get_metadata(irvos_fwupgrade_metadata_t* metadata) = 0;
    // Returns when the upgrade has ended; `receiver` (may be null) hears each state change.
    virtual irvos_fwupgrade_error_t upgrade_firmware(const uint8_t* image, size_t size,
                                                     const fwupgrade_custom_state_receiver_t* receiver) = 0;
    virtual irvos_fwupgrade_error_t factory_reset() = 0;
    virtual ~upgrader_t() = default;
};

}  // namespace irvos::fwupgrade
