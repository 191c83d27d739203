// Time as the desktop apps measure it: seconds on a monotonic clock. Animations and waits ask
// a Clock instead of reading the time themselves, so tests can set the time (ManualClock in
// apps/qt_support/testing).
#pragma once

namespace irvos::qt {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary start; never goes back.
    virtual double now() const = 0;
};

// CLOCK_MONOTONIC.
class SteadyClock : public Clock {
public:
    double now() const override;
};

// The process's SteadyClock.
Clock& steadyClock();

}  // namespace irvos::qt
