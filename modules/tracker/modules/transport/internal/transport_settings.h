// The transport's settings: values that the system leaves to the installation (see
// docs/settings.md).
#pragma once

#include <cstdint>

#include "platform/settings/settings.h"

namespace irvos::transport {

// How long a send may find the peer taking no data before it gives up.
inline constexpr settings::Setting kSendStallLimit{
    "send_stall_ms", "IRVOS_TRANSPORT_SEND_STALL_MS", "5000",
    "Milliseconds a send may find its peer taking no data before the connection counts as failed."};

// kSendStallLimit in microseconds; a value that is not a positive number gives the default.
uint64_t send_stall_limit_us();

}  // namespace irvos::transport
