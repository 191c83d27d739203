// The emulated tracker's own clock. Tracker time is the host's monotonic clock in microseconds,
// moved by a fixed offset and running fast or slow by a drift counted from the moment the
// clock was made:
//     tracker(h) = h + offset_us + (h - origin) * drift_ppm / 1,000,000
// With offset and drift 0 the tracker clock reads exactly CLOCK_MONOTONIC in microseconds, so a
// benchmark in another process can recover the send time of a gaze row from its time stamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace irvos::testing {

class EmulatorClock {
public:
    // Host time in microseconds; the default reads CLOCK_MONOTONIC.
    using Source = std::function<int64_t()>;

    explicit EmulatorClock(int64_t offset_us = 0, double drift_ppm = 0.0, Source host = {});

    // The tracker's time now; never below 0 (a negative offset cannot take it under 0).
    int64_t now_us() const;
    // The tracker's time at host time `host_us`.
    int64_t at_host_us(int64_t host_us) const;
    int64_t host_now_us() const;

    // Changes offset and drift; safe while other threads read the clock.
    void set(int64_t offset_us, double drift_ppm);
    int64_t offset_us() const { return offset_us_.load(); }
    double drift_ppm() const { return drift_ppm_.load(); }

    static int64_t monotonic_us();

private:
    Source host_;
    int64_t origin_us_;
    std::atomic<int64_t> offset_us_;
    std::atomic<double> drift_ppm_;
};

}  // namespace irvos::testing
