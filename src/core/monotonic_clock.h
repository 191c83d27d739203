// CLOCK_MONOTONIC in microseconds: the clock of every wait, time-out and schedule, so that a
// change of the system time neither stretches nor cuts them.
#pragma once

#include <time.h>

#include <cstdint>

namespace irvos::core {

inline int64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

}  // namespace irvos::core
