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

// The longest a firmware download may take, from its start to the tracker's final state. The
// firmware upgrade library gives up after the same time by default (fwupgrade_overall_wait_ms);
// a tracker that still reports itself busy then is not polled any longer.
inline constexpr settings::Setting kDownloadMaxMs{
    "fwup_download_max_ms", "IRVOS_FWUP_DOWNLOAD_MAX_MS", "1800000",
    "Milliseconds a firmware download may take, from its start to the tracker's final state, before the "
    "service gives it up."};

// kImageMaxBytes as a number; a value that is not a positive decimal number gives the default.
uint64_t image_max_bytes();
// kDownloadMaxMs in nanoseconds; a value that is not a decimal number from 1 to a day gives the
// default.
uint64_t download_max_ns();

}  // namespace irvos::libc
