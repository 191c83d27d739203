/*
 * Reads the steady clock as fractional seconds and shares one instance, created on first use.
 */
#include "apps/qt_support/clock.h"

#include <chrono>

namespace irvos::qt {

double SteadyClock::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace irvos::qt
