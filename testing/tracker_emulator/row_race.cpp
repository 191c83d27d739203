// The forced race between the stream timer and an answer's rows.
#include "testing/tracker_emulator/internal/row_race.h"

namespace irvos::testing {

// Forces one interleaving of two threads through a shared stage: the answering thread arms the
// race and waits, the timer thread claims it and holds its stamped row, and the answer's progress
// lets it go. Both waits end after kPatience, so a missing partner only delays a caller.
void RowRace::await_timer_row() {
    std::unique_lock lock(mutex_);
    stage_ = Stage::kAnswerWaits;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kPatience, [&] { return stage_ != Stage::kAnswerWaits; })) {
        stage_ = Stage::kIdle;  // no row was due
    }
}

void RowRace::timer_row_stamped() {
    std::unique_lock lock(mutex_);
    // With no answer waiting, the timer passes straight through.
    if (stage_ != Stage::kAnswerWaits) {
        return;
    }
    stage_ = Stage::kTimerHolds;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [&] { return stage_ == Stage::kAnswerMoved; });
    stage_ = Stage::kIdle;
}

void RowRace::answer_rows_waiting() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::kTimerHolds) {
        stage_ = Stage::kAnswerMoved;
        changed_.notify_all();
    }
}

void RowRace::answer_rows_queued() { answer_rows_waiting(); }

}  // namespace irvos::testing
