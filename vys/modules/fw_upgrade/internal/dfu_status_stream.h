// The firmware status records that the USB device service forwards while it downloads an
// image: 10-byte DFU 1.1 GETSTATUS answers whose byte 4 is the tracker's bState. The stream may
// join records or cut them anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace irvos::fwupgrade {

inline constexpr size_t kDfuStatusSize = 10;
inline constexpr size_t kDfuStateOffset = 4;
// What the service sends, as its only record, to a push it refuses because another push or
// download of the tracker is under way: bStatus errUNKNOWN with bState dfuDNBUSY, a pair that
// no tracker reports (an error status goes with dfuERROR). The connection ends after it.
inline constexpr uint8_t kDfuBusyRefusal[kDfuStatusSize] = {0x0E, 0, 0, 0, 4, 0, 0, 0, 0, 0};

// The library's state for a bState: 3 transferring, 4 busy writing, 7 (dfuMANIFEST) finished,
// 10 (dfuERROR) failed; every other value "other".
irvos_fwupgrade_state_t state_of_dfu(uint8_t state);

class DfuStatusStream {
public:
    // Told the state of every whole record, in order, and whether it differs from the state
    // before it (initially "other").
    using Heard = std::function<void(irvos_fwupgrade_state_t state, bool changed)>;

    // Reads the next bytes of the stream. True once a record reported finished or failed
    // (final() tells which), or the first record was the service's busy refusal
    // (refused_busy(); it is no tracker state and is not told); bytes after that record are not
    // read.
    bool feed(std::span<const uint8_t> bytes, const Heard& heard);
    bool ended() const { return final_ != IRVOS_FWUPGRADE_STATE_OTHER || refused_busy_; }
    irvos_fwupgrade_state_t final() const { return final_; }
    bool refused_busy() const { return refused_busy_; }

private:
    uint8_t partial_[kDfuStatusSize] = {};
    size_t partial_size_ = 0;
    size_t records_ = 0;
    bool refused_busy_ = false;
    irvos_fwupgrade_state_t previous_ = IRVOS_FWUPGRADE_STATE_OTHER;
    irvos_fwupgrade_state_t final_ = IRVOS_FWUPGRADE_STATE_OTHER;
};

}  // namespace irvos::fwupgrade
