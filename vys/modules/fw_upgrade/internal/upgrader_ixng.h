// upgrader_ixng_t: the upgrader for network trackers ("iet-tcp://" URLs). It speaks iup on one
// TCP connection to port 4459 of the tracker: 20-byte commands, each answered by a response of
// its type, with the tracker's own state responses passed to the state receiver while an
// upload or upgrade is awaited. The connection closes at the end of every upgrade (the tracker
// restarts with its new firmware) and opens again for the next one.
#pragma once

#include <chrono>

#include "vys/modules/fw_upgrade/internal/transport_helper.h"
#include "vys/modules/fw_upgrade/internal/upgrade_watch.h"
#include "vys/modules/fw_upgrade/internal/upgrader.h"
#include "vys/modules/fw_upgrade/iup_codec.h"

namespace irvos::fwupgrade {

class upgrader_ixng_t final : public upgrader_t {
public:
    irvos_fwupgrade_error_t initialize(const char* url, const irvos_fwupgrade_custom_log_t* log) override;
    irvos_fwupgrade_error_t terminate() override;
    irvos_fwupgrade_error_t get_version(int32_t* version) override;
    irvos_fwupgrade_error_t get_state(irvos_fwupgrade_state_t* state) override;
    irvos_fwupgrade_error_t get_metadata(irvos_fwupgrade_metadata_t* metadata) override;
    irvos_fwupgrade_error_t upgrade_firmware(const uint8_t* image, size_t size,
                                             const fwupgrade_custom_state_receiver_t* receiver) override;
    irvos_fwupgrade_error_t factory_reset() override;

private:
    // Sends the command of `type` built in the request buffer and awaits its response for
    // `wait` (the progress wait when not given). A connection that broke, or whose first
    // opening failed, is opened again first; one closed by an upgrade answers 5.
    irvos_fwupgrade_error_t query(uint32_t type, iup_response_t* response);
    irvos_fwupgrade_error_t query(uint32_t type, iup_response_t* response, std::chrono::milliseconds wait);
    // Reads responses until one of `type` arrives; state responses before it go to the stored
    // receiver, others are passed over. Bytes after it stay for the next wait. During an
    // upgrade `watch` bounds the wait (time without progress, the whole upgrade); a query
    // (null `watch`) waits for its answer for `query_wait`. Running out gives 10 and drops
    // the connection, so that a late response is never taken for the answer to a later
    // command. Failures are logged here.
    irvos_fwupgrade_error_t await_response(uint32_t type, iup_response_t* response, UpgradeWatch* watch,
                                           std::chrono::milliseconds query_wait);

    char url_[256] = {};
    transport_helper_t connection_;
    const irvos_fwupgrade_custom_log_t* log_ = nullptr;
};

}  // namespace irvos::fwupgrade
