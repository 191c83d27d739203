// The one serial queue that owns the state of every focus detector and tracker selector of
// the process, so that focus decisions never run for two trackers at once and nothing needs a
// lock. Work from elsewhere is handed over; work already on the queue runs in place.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/dispatch/queue.h"

namespace irvos::common::internal {

// "com.irvos.focus", made on first use, never ended.
const irvos::dispatch::Queue& focus_queue();

// Runs `work` on the focus queue and answers its result: at once when the caller already runs
// there (a delegate or callback that asks the selector again), else waiting for its turn.
template <class F>
std::invoke_result_t<F&> on_focus_queue(F&& work) {
    const irvos::dispatch::Queue& queue = focus_queue();
    if (queue.is_current()) {
        return work();
    }
    return queue.sync(std::forward<F>(work));
}

}  // namespace irvos::common::internal
