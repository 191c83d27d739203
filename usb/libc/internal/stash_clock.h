// The clock of the hand-over stash's 60 s expiry: osal_nanotime unless a test puts its own
// clock in (so that expiry is tested without waiting).
#pragma once

#include <cstdint>

namespace irvos::libc {

using StashClock = uint64_t (*)();

// Null restores osal_nanotime.
void set_stash_clock(StashClock clock);
uint64_t stash_now();

}  // namespace irvos::libc
