// A Clock that a test sets: it stands still until advanced. Readable from any thread (views
// stamp samples that arrive on a device's queue) while the test moves it on the GUI thread.
#pragma once

#include <atomic>

#include "apps/qt_support/clock.h"

namespace irvos::qt::testing {

class ManualClock : public Clock {
public:
    double now() const override { return now_.load(); }
    void advance(double seconds) { now_.fetch_add(seconds); }
    void set(double seconds) { now_.store(seconds); }

private:
    std::atomic<double> now_{100.0};
};

}  // namespace irvos::qt::testing
