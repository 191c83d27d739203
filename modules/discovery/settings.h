// Settings of discovery (documented in docs/settings.md).
#pragma once

#include "platform/settings/settings.h"

namespace irvos::discovery {

// The fixed network tracker probed with DISCOVERY_FLAG_FIXED_TCP, an IPv4 address in dotted
// form. Empty (the default) switches that probe off.
inline constexpr settings::Setting kFixedTrackerAddress{
    "fixed_tracker_address", "IRVOS_FIXED_TRACKER_ADDRESS", "",
    "IPv4 address of a network tracker that discovery probes on TCP port 4455 when asked to."};

}  // namespace irvos::discovery
