// The per-device server's settings table (docs/settings.md).
#pragma once

#include <cstdint>

#include "platform/settings/settings.h"

namespace irvos::libc {

// The largest firmware image a push client may send; a larger push is refused. Real images
// are a few MiB, so the default leaves ample room while no client can make the service hold
// an unbounded amount of memory.
inline constexpr settings::Setting kImageMaxBytes{
    "fwup_image_max_bytes", "IRVOS_FWUP_IMAGE_MAX_BYTES", "67108864",
    "Largest firmware image (header and payload, in bytes) that a push client may send."};

// kImageMaxBytes as a number; a value that is not a positive decimal number gives the default.
uint64_t image_max_bytes();

}  // namespace irvos::libc
