// Turns bursts of events into calm work on one queue.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/queue.h"

class DispatchUtils {
public:
    DispatchUtils() = delete;

    // Wraps `action` into a trigger that may be called from any thread, as often as events
    // come, and never blocks. `action` runs only on `queue`, which must be serial (callers
    // pass the main queue): never twice within `delay` milliseconds, not before `delay` after
    // the trigger was made, and always once more after the last trigger. A trigger after a
    // quiet spell of `delay` runs the action at once; triggers within `delay` after a run lead
    // to exactly one more run, `delay` after it.
    static std::function<void()> debounce(std::int64_t delay, irvos::dispatch::Queue queue,
                                          std::function<void()> action);
};
