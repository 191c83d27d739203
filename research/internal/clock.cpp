/*
 * Reads the monotonic clock in whole milliseconds or microseconds, fractions cut off, and sleeps
 * through interrupting signals.
 */
#include "research/internal/clock.h"

#include <time.h>

#include <cerrno>

namespace {

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

int64_t get_time_ms() {
    const timespec now = monotonic_now();
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t get_time_us() {
    const timespec now = monotonic_now();
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void sleep_ms(int64_t milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    // 1500 ms becomes 1 s and 500'000'000 ns, since nanosleep refuses a full second of
    // nanoseconds; it writes the unslept rest back into `left`.
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1'000'000)};
    // A signal cuts the sleep short; the rest is slept.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
