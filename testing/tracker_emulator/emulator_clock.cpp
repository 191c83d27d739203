// The emulated tracker's clock.
#include "testing/tracker_emulator/emulator_clock.h"

#include <time.h>

#include <cmath>

namespace irvos::testing {

// Turns host microseconds into emulated tracker time by adding an offset and a drift. The host
// source is read once at construction to fix the origin that drift counts from, and now_us reads
// it again for its conversion. Offset and drift are atomics, so set needs no lock.
int64_t EmulatorClock::monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

EmulatorClock::EmulatorClock(int64_t offset_us, double drift_ppm, Source host)
    : host_(host ? std::move(host) : Source(&EmulatorClock::monotonic_us)),
      origin_us_(host_()),
      offset_us_(offset_us),
      drift_ppm_(drift_ppm) {}

int64_t EmulatorClock::host_now_us() const { return host_(); }

int64_t EmulatorClock::at_host_us(int64_t host_us) const {
    // With a drift of 100 ppm, 10 s after the origin this is 10,000,000 * 100 / 1e6 = 1,000 us.
    const double drift = static_cast<double>(host_us - origin_us_) * drift_ppm_.load() / 1e6;
    const int64_t tracker = host_us + offset_us_.load() + std::llround(drift);
    return tracker < 0 ? 0 : tracker;
}

int64_t EmulatorClock::now_us() const { return at_host_us(host_()); }

void EmulatorClock::set(int64_t offset_us, double drift_ppm) {
    offset_us_.store(offset_us);
    drift_ppm_.store(drift_ppm);
}

}  // namespace irvos::testing
