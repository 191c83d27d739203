// Whether a tracker that refused its connection is in upgrade (bootloader) mode, as the USB
// device service tells through the firmware upgrade library: only a tracker that the service
// reports in upgrade mode is handed to the firmware upgrade, so a tracker whose connection failed
// for another reason (a transient error) is never flashed.
#pragma once

namespace irvos::platmod {

// True only when the tracker at `url` answers the state request with upgrade mode (idle or
// downloading). No connection or no answer is no confirmation.
bool upgrade_mode_confirmed(const char* url);

}  // namespace irvos::platmod
