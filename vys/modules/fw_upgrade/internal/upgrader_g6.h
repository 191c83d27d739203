// upgrader_g6_t: the upgrader for trackers behind the USB device service ("irvos-itp://"
// URLs). It asks the service and the tracker for state and metadata with SCP requests on a
// connection of client type 6 that lives as long as the context, and during an upgrade pushes
// the image on a connection of client type 4, on which it then reads the tracker's DFU status
// records until the download has finished.
#pragma once

#include "vys/modules/fw_upgrade/internal/dfu_status_stream.h"
#include "vys/modules/fw_upgrade/internal/transport_helper.h"
#include "vys/modules/fw_upgrade/internal/upgrade_watch.h"
#include "vys/modules/fw_upgrade/internal/upgrader.h"
#include "vys/modules/fw_upgrade/scp_codec.h"

namespace irvos::fwupgrade {

class upgrader_g6_t final : public upgrader_t {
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
    // Opens the SCP connection again when it broke while in use (the service ended it, or the
    // stash it waited in during an upgrade expired); a failure is logged here.
    irvos_fwupgrade_error_t reopen_scp();
    // Sends the image in slices, telling the receiver the percentage pushed after each. Records
    // that the service sends before the image is whole (its busy refusal, or the failure record
    // of a push it refused) go into `records`; once they end the stream, the push stops there
    // with their result (a failure logged here). What the service sent before closing the
    // connection under a slice is read before the failed send is answered.
    irvos_fwupgrade_error_t push_image(const uint8_t* image, size_t size, UpgradeWatch& watch,
                                       DfuStatusStream& records);
    // Waits up to 3 s for the answer to the request for `item` (1 version, 2 state, 3 status,
    // 4 metadata); answers to other requests (a late one, say) are passed over. Failures are
    // logged here.
    irvos_fwupgrade_error_t await_scp_answer(uint32_t item, scp_answer_t* answer);
    // Reads status records until one reports dfuMANIFEST or dfuERROR, or the service's busy
    // refusal arrives, telling the receiver each change, within the upgrade's bounds. Failures
    // are logged here.
    irvos_fwupgrade_error_t await_firmware_status(UpgradeWatch& watch, DfuStatusStream& records);
    // The result of a status stream that has ended: 0 dfuMANIFEST, 8 dfuERROR, 7 the busy
    // refusal (another push or download under way). A failure is logged as found in `function`
    // at `line`.
    irvos_fwupgrade_error_t ended_with(const DfuStatusStream& records, const char* function, int line);
    // Feeds the bytes received on the firmware connection to `records`; true once it ended.
    bool read_arrived(DfuStatusStream& records, const DfuStatusStream::Heard& heard);
    // What a status record tells: progress to `watch`, each change of state to the receiver.
    DfuStatusStream::Heard heard_by(UpgradeWatch& watch);

    char url_[256] = {};
    transport_helper_t scp_;
    transport_helper_t firmware_;
    const irvos_fwupgrade_custom_log_t* log_ = nullptr;
};

}  // namespace irvos::fwupgrade
