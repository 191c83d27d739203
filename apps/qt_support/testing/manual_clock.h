// A Clock that a test sets: it stands still until advanced.
#pragma once

#include "apps/qt_support/clock.h"

namespace irvos::qt::testing {

class ManualClock : public Clock {
public:
    double now() const override { return now_; }
    void advance(double seconds) { now_ += seconds; }
    void set(double seconds) { now_ = seconds; }

private:
    double now_ = 100.0;
};

}  // namespace irvos::qt::testing
