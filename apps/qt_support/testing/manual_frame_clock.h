// A FrameClock that ticks only when the test says so.
#pragma once

#include "apps/qt_support/frame_clock.h"

namespace irvos::qt::testing {

class ManualFrameClock : public FrameClock {
public:
    using FrameClock::tick;  // one display refresh
};

}  // namespace irvos::qt::testing
