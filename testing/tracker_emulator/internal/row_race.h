// The forced race of OperationFault::race_stream_timer between the stream timer and an answer's
// rows (streams_before): the answer's rows wait until the timer has stamped its next row, and the
// timer, right after that stamp, waits until the answer's rows have been queued or are waiting
// for their turn. Each wait gives up after kPatience, so a race that cannot happen (no row is
// due) costs time, never a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace irvos::testing {

class RowRace {
public:
    // The answer's side, before it makes its rows.
    void await_timer_row();
    // The timer's side, right after it stamped a row: holds that row while an answer waits.
    void timer_row_stamped();
    // The answer's rows wait for their turn behind the timer's row, or have been queued.
    void answer_rows_waiting();
    void answer_rows_queued();

private:
    static constexpr std::chrono::seconds kPatience{10};
    enum class Stage { kIdle, kAnswerWaits, kTimerHolds, kAnswerMoved };

    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::kIdle;  // guarded by mutex_
};

}  // namespace irvos::testing
