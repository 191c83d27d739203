// Connection attempts off the update thread. Making or reconnecting a tracker is a chain of
// requests that the tracker library waits up to 3 s each for, the firmware check of a new tracker
// asks its firmware channel for its generation (seconds when that channel does not answer), and a
// tracker that refuses is then asked for its upgrade mode (another 3 s); a socket that accepts but
// never answers would hold every pass, and every other tracker's take-up, reconnection and
// removal, for that long. So each attempt runs on the record's own connector thread, the pass
// looks at the record again only once the attempt is done, and attempts that keep failing after
// a long wait are made after growing pauses.
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/upgrade_mode_probe.h"

namespace irvos::platmod {
namespace {

// An attempt that failed within this was refused, or let go, at once: it cost nothing, and the
// tracker is asked again at the next pass however often it failed, so one that is back (a
// restarted or replugged tracker) is connected again within a pass. Only attempts that waited
// (a tracker that accepts and does not answer) are retried after pauses that grow.
constexpr int64_t kCheapAttemptUs = 1'000'000;
constexpr uint32_t kFirstRetryPauseMs = 1'000;
constexpr uint32_t kLongestRetryPauseMs = 30'000;
// How long platmod_create waits for the trackers present at its start. A tracker that answers
// needs a fraction of this; one that does not cannot be done sooner than its first request's
// 3 s, and is reported by the update thread once its attempt ends.
constexpr int64_t kFirstPassWaitUs = 2'000'000;

bool simulator(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);  // on_connected wrote the model
    return is_simulator_model(record->info.model);
}

int connection_attempt(sif_thread* thread, const char* /*name*/, void* context) {
    auto* record = static_cast<platmod_device_t*>(context);
    Attempt& attempt = record->attempt;
    const int64_t began = monotonic_us();
    if (attempt.kind == AttemptKind::kReconnect) {
        attempt.reconnected = tracker_reconnect(attempt.tracker, on_connected, record);
    } else {
        const tracker_config_t config = tracker_config_for(record);
        const tracker_custom_log_t log = tracker_log_for(record->owner);
        attempt.tracker = nullptr;
        attempt.created = tracker_create(&attempt.tracker, &config, nullptr, &log, record->tracker_storage,
                                         sizeof record->tracker_storage, on_connected, record);
        if (attempt.created != TRACKER_ERROR_NO_ERROR) attempt.tracker = nullptr;
        if (attempt.kind == AttemptKind::kCreate && attempt.created == TRACKER_ERROR_NO_ERROR) {
            attempt.reconnected = tracker_reconnect(attempt.tracker, on_connected, record);
        }
        if (attempt.kind == AttemptKind::kTakeUp) {
            // Only a tracker that the USB device service reports in upgrade mode goes to the
            // firmware upgrade; on_connected failing means it answered.
            if (attempt.created != TRACKER_ERROR_NO_ERROR && attempt.created != TRACKER_ERROR_OPERATION_FAILED) {
                attempt.upgrade_mode = upgrade_mode_confirmed(record->url);
            }
            // The firmware check's question to the tracker, before the tracker is used; the pass
            // acts on the answer.
            if ((attempt.created == TRACKER_ERROR_NO_ERROR && !simulator(record)) || attempt.upgrade_mode) {
                attempt.firmware_known = fwupg_device_plugged_in(record->owner->firmware, record->url);
            }
        }
    }
    attempt.took_us = monotonic_us() - began;
    record->attempt_done.store(1, std::memory_order_release);
    if (record->attempt_event != nullptr) sif_simp_event_signal(record->attempt_event);
    // An attempt on a thread of its own brings the next pass forward; one run by the pass itself
    // is finished by that pass, and a wake would only start the next pass (and attempt) at once.
    if (sif_event* wake = record->owner->wake.load(); thread != nullptr && wake != nullptr) {
        sif_simp_event_signal(wake);
    }
    return 0;
}

void join_connector(platmod_device_t* record) {
    if (record->connector != nullptr) sif_thread_join(record->connector);
    record->connector = nullptr;
    record->attempt_running = 0;
}

}  // namespace

void start_attempt(platmod_t* /*module*/, platmod_device_t* record, AttemptKind kind, tracker_t* tracker) {
    record->attempt = {kind, tracker, TRACKER_ERROR_NO_ERROR, TRACKER_ERROR_NO_ERROR, false, false, 0};
    record->attempt_done.store(0, std::memory_order_relaxed);
    record->attempt_running = 1;
    if (record->attempt_event == nullptr) record->attempt_event = sif_event_create(record->os_context, 1);
    record->connector =
        sif_thread_create(record->os_context, connection_attempt, nullptr, "platmod_morv connect", record);
    // Without a thread of its own the attempt runs here; it is finished like any other.
    if (record->connector == nullptr) connection_attempt(nullptr, nullptr, record);
}

bool finish_attempt_if_done(platmod_t* module, platmod_device_t* record) {
    if (record->attempt_done.load(std::memory_order_acquire) == 0) return false;
    join_connector(record);
    const Attempt attempt = record->attempt;
    if (attempt.kind == AttemptKind::kTakeUp) {
        finish_take_up(module, record, attempt);
    } else {
        finish_reconnect(module, record, attempt);
    }
    return true;
}

void finish_first_pass(platmod_t* module) {
    const int64_t deadline = monotonic_us() + kFirstPassWaitUs;
    for (platmod_device_t* record = first_device(module); record != nullptr; record = next_device(record)) {
        if (record->attempt_running == 0) continue;
        for (int64_t left = deadline - monotonic_us();
             record->attempt_done.load(std::memory_order_acquire) == 0 && left > 0 && record->attempt_event != nullptr;
             left = deadline - monotonic_us()) {
            sif_simp_event_timedwait(record->attempt_event, 0, static_cast<uint32_t>(left));
        }
        finish_attempt_if_done(module, record);
    }
}

void abandon_attempt(platmod_device_t* record) {
    if (record->attempt_running == 0) return;
    join_connector(record);
    tracker_t* made = record->attempt.tracker;
    if (made != nullptr && made != record->tracker) tracker_destroy(made);
    record->attempt.tracker = nullptr;
}

void retry_later(platmod_device_t* record) {
    if (record->attempt.took_us < kCheapAttemptUs) {
        record->retry_pause_ms = 0;
        record->retry_at_us = 0;
        return;
    }
    const uint32_t pause = record->retry_pause_ms == 0 ? kFirstRetryPauseMs : record->retry_pause_ms * 2;
    record->retry_pause_ms = pause < kLongestRetryPauseMs ? pause : kLongestRetryPauseMs;
    record->retry_at_us = monotonic_us() + static_cast<int64_t>(record->retry_pause_ms) * 1'000;
}

bool retry_due(const platmod_device_t* record) { return monotonic_us() >= record->retry_at_us; }

void forget_failures(platmod_device_t* record) {
    record->retry_pause_ms = 0;
    record->retry_at_us = 0;
    record->logged_failure = TRACKER_ERROR_NO_ERROR;
}

}  // namespace irvos::platmod
