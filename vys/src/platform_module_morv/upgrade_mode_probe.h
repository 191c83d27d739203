// Whether a tracker that refused its connection is in upgrade (bootloader) mode, as the USB
// device service tells on the tracker's SCP channel: only a tracker that the service reports in
// upgrade mode is handed to the firmware upgrade, so a tracker whose connection failed for
// another reason (a transient error) is never flashed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>


namespace irvos::platmod {

// SCP state values of the USB device service (first word of its answer's payload).
inline constexpr uint32_t kScpStateUpgradeIdle = 1;
inline constexpr uint32_t kScpStateUpgradeRunning = 2;
inline constexpr uint32_t kScpStateNormal = 4;

// The state value of an SCP answer to the state request; none when the bytes are not a complete,
// successful state answer.
std::optional<uint32_t> scp_state_from_answer(std::span<const uint8_t> answer);

// Asks the service for the state of the tracker at `url` (an "irvos-itp://" URL; others have no
// SCP channel) and answers true only for upgrade mode. No answer within 3 s is no confirmation.
bool upgrade_mode_confirmed(const char* url);

}  // namespace irvos::platmod
