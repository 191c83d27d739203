// Cutting the firmware status stream into records and mapping each record's bState.
#include "vys/modules/fw_upgrade/internal/dfu_status_stream.h"

#include <algorithm>
#include <cstring>

namespace irvos::fwupgrade {

// Only states 7 and 10 map to results that end the stream in feed(). States without a meaning for
// the caller, unknown values included, become OTHER and let it go on.
irvos_fwupgrade_state_t state_of_dfu(uint8_t state) {
    switch (state) {
        case 3:  // dfuDNLOAD-SYNC
            return IRVOS_FWUPGRADE_STATE_TRANSFERRING;
        case 4:  // dfuDNBUSY
            return IRVOS_FWUPGRADE_STATE_BUSY_WRITING;
        case 7:  // dfuMANIFEST
            return IRVOS_FWUPGRADE_STATE_FINISHED;
        case 10:  // dfuERROR
            return IRVOS_FWUPGRADE_STATE_FAILED;
        default:  // 0 to 2, 5 dfuDNLOAD-IDLE, 6 dfuMANIFEST-SYNC, 8 dfuMANIFEST-WAIT-RESET, 9, above 10
            return IRVOS_FWUPGRADE_STATE_OTHER;
    }
}

// Rebuilds fixed-size records from pieces of any length and returns true once the stream has
// ended, by a final state or a busy refusal. From then on further bytes are ignored. heard gets
// each state, repeated ones with changed false: after a 4, another 4 is reported but not as a
// change.
bool DfuStatusStream::feed(std::span<const uint8_t> bytes, const Heard& heard) {
    while (final_ == IRVOS_FWUPGRADE_STATE_OTHER && !refused_busy_ && !bytes.empty()) {
        // Takes no more than the current record lacks; an incomplete record stays in partial_ for
        // the next call.
        const size_t taken = std::min(bytes.size(), kDfuStatusSize - partial_size_);
        std::memcpy(partial_ + partial_size_, bytes.data(), taken);
        partial_size_ += taken;
        bytes = bytes.subspan(taken);
        if (partial_size_ < kDfuStatusSize) {
            break;
        }
        partial_size_ = 0;
        // The count goes up for each complete record, but only the first can be a refusal. A
        // refusal is not passed to heard.
        if (++records_ == 1 && std::memcmp(partial_, kDfuBusyRefusal, sizeof partial_) == 0) {
            refused_busy_ = true;  // the end: the service closes the connection after it
            break;
        }
        const irvos_fwupgrade_state_t state = state_of_dfu(partial_[kDfuStateOffset]);
        const bool changed = state != previous_;
        previous_ = state;
        heard(state, changed);
        if (state == IRVOS_FWUPGRADE_STATE_FINISHED || state == IRVOS_FWUPGRADE_STATE_FAILED) {
            // Ends the loop, so bytes behind the final record in the same piece are dropped.
            final_ = state;
        }
    }
    return final_ != IRVOS_FWUPGRADE_STATE_OTHER || refused_busy_;
}

}  // namespace irvos::fwupgrade
