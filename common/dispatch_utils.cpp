#include "common/dispatch_utils.h"

#include <chrono>
#include <memory>
#include <utility>

#include "platform/dispatch/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the trigger and every check it scheduled. `last_run` is touched only on `queue`.
struct DebounceState {
    Clock::time_point last_run;
    Clock::duration delay;
    irvos::dispatch::Queue queue;
    std::function<void()> action;
};

}  // namespace

std::function<void()> DispatchUtils::debounce(std::int64_t delay, irvos::dispatch::Queue queue,
                                              std::function<void()> action) {
    auto state = std::make_shared<DebounceState>(
        DebounceState{Clock::now(), std::chrono::milliseconds(delay), std::move(queue), std::move(action)});
    return [state] {
        state->queue.async([state] {
            // One check at last run + delay; when it comes, a run may have happened since.
            irvos::dispatch::at(state->last_run + state->delay, state->queue, [state] {
                const Clock::time_point now = Clock::now();
                if (now >= state->last_run + state->delay) {
                    state->last_run = now;
                    if (state->action) {
                        state->action();
                    }
                }
            });
        });
    };
}
