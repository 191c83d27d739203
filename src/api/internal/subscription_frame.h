// The shape of a stream's subscribe and unsubscribe entry points in the streams, advanced,
// wearable and internal families: the callback goes into the stream's slot, then the stream's
// source starts; an unsubscription empties the slot, then stops the source. Families differ in
// how they read the tracker's answer (Translation) and in the checks before the slot is touched.
#pragma once

#include "modules/vysp/vysp_enums.h"
#include "src/api/internal/family_entry.h"
#include "src/core/device.h"
#include "src/core/stream_reports.h"
#include "src/core/subscription_helpers.h"

namespace irvos::api {

// Where a stream's data come from: started by its subscription and stopped by its
// unsubscription (API lock held).
struct StreamSource {
    tracker_error_t (*start)(irvos_device_t*);
    tracker_error_t (*stop)(irvos_device_t*);
};

// A stream of the tracker's own, started and stopped by the two operations.
template <tracker_error_t (*Start)(tracker_t*), tracker_error_t (*Stop)(tracker_t*)>
inline constexpr StreamSource kTrackerStream{[](irvos_device_t* d) { return Start(d->tracker); },
                                             [](irvos_device_t* d) { return Stop(d->tracker); }};

// A family's reading of the tracker's answer to a start or a stop. Answers after which the
// subscription stays (the tracker out of reach: the next connection starts the stream) read as
// IRVOS_ERROR_NO_ERROR.
struct StreamAnswers {
    Translation start;
    Translation stop;
};

// One stream of a family.
struct StreamEntry {
    StreamSource source;
    StreamAnswers answers;
    // The engine service hears of the stream's start and stop; VYSP_STREAM_NONE: not reported.
    vysp_stream_t report;
};

// The families that read answers with irvos_error_from_tracker_error: a connection failure
// (lost, unanswered, or the tracker's internal error, which that table sends there too) keeps
// the subscription.
inline irvos_error_t kept_on_connection_failure(tracker_error_t answer) {
    const irvos_error_t error = irvos_error_from_tracker_error(answer);
    return error == IRVOS_ERROR_CONNECTION_FAILED ? IRVOS_ERROR_NO_ERROR : error;
}
inline constexpr StreamAnswers kTrackerTableAnswers{kept_on_connection_failure, kept_on_connection_failure};

// The families with a table of their own (streams, wearable): the tracker's refusals keep their
// meaning, a tracker out of reach keeps the subscription; too many subscribers is reported for a
// start only.
inline irvos_error_t kept_when_unreachable(tracker_error_t answer, bool starting) {
    switch (answer) {
        case TRACKER_ERROR_NO_ERROR:
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_NOT_SUPPORTED: return IRVOS_ERROR_NOT_SUPPORTED;
        case TRACKER_ERROR_TOO_MANY_SUBSCRIBERS:
            return starting ? IRVOS_ERROR_TOO_MANY_SUBSCRIBERS : IRVOS_ERROR_INTERNAL;
        default: return IRVOS_ERROR_INTERNAL;
    }
}
inline constexpr StreamAnswers kOwnTableAnswers{[](tracker_error_t a) { return kept_when_unreachable(a, true); },
                                                [](tracker_error_t a) { return kept_when_unreachable(a, false); }};

// Stores the callback; a refusal of the subscription helpers is logged once more here.
template <typename Callback>
irvos_error_t register_callback(irvos_device_t* device, irvos::core::CallbackSlot<Callback>& slot, Callback callback,
                                void* user_data, const Here& here) {
    const irvos_error_t registered = irvos_subscribe_to(device, &slot, callback, user_data);
    return registered == IRVOS_ERROR_NO_ERROR ? registered : fail(device, here, registered);
}

template <typename Callback>
irvos_error_t unregister_callback(irvos_device_t* device, irvos::core::CallbackSlot<Callback>& slot,
                                  const Here& here) {
    const irvos_error_t removed = irvos_unsubscribe_from(device, &slot);
    return removed == IRVOS_ERROR_NO_ERROR ? removed : fail(device, here, removed);
}

// Starts the source of a stored callback. A refusal empties the slot again; the stream is
// reported as started only when the tracker started it.
template <typename Callback>
irvos_error_t start_stream(irvos_device_t* device, irvos::core::CallbackSlot<Callback>& slot,
                           const StreamEntry& stream, const Here& here) {
    const tracker_error_t started = stream.source.start(device);
    const irvos_error_t result = stream.answers.start(started);
    if (result != IRVOS_ERROR_NO_ERROR) {
        irvos_unsubscribe_from(device, &slot);
        return fail(device, here, result);
    }
    if (started == TRACKER_ERROR_NO_ERROR && stream.report != VYSP_STREAM_NONE) {
        notify_stream_started(device, stream.report);
    }
    return IRVOS_ERROR_NO_ERROR;
}

// Stops the source of a removed callback; the callback stays removed whatever the stop answers.
inline irvos_error_t stop_stream(irvos_device_t* device, const StreamEntry& stream, const Here& here) {
    const tracker_error_t stopped = stream.source.stop(device);
    const irvos_error_t result = stream.answers.stop(stopped);
    if (result != IRVOS_ERROR_NO_ERROR) return fail(device, here, result);
    if (stopped == TRACKER_ERROR_NO_ERROR && stream.report != VYSP_STREAM_NONE) {
        notify_stream_stopped(device, stream.report);
    }
    return IRVOS_ERROR_NO_ERROR;
}

// No gate: the stream can always be subscribed.
inline irvos_error_t open_gate(irvos_device_t*, const Here&) { return IRVOS_ERROR_NO_ERROR; }

// The whole subscribe entry point: null device, callback check (and the null callback when the
// family tests it early), API lock, `gate` (the stream's own refusals, logged by it), slot,
// source.
template <typename Callback, typename Gate = decltype(&open_gate)>
irvos_error_t subscribe_stream(irvos_device_t* device, irvos::core::CallbackSlot<Callback> irvos::core::CallbackSlots::*member,
                               Callback callback, void* user_data, const StreamEntry& stream, const Here& here,
                               bool callback_tested_early, Gate gate = open_gate) {
    const irvos_error_t refused =
        callback_tested_early ? refusal(device, here, callback) : refusal(device, here);
    if (refused != IRVOS_ERROR_NO_ERROR) return refused;
    // API lock -> subscription lock (taken by the subscription helpers for the slot).
    irvos::core::SifLock lock(device->api_lock);
    if (const irvos_error_t closed = gate(device, here); closed != IRVOS_ERROR_NO_ERROR) return closed;
    irvos::core::CallbackSlot<Callback>& slot = device->slots.*member;
    const irvos_error_t registered = register_callback(device, slot, callback, user_data, here);
    if (registered != IRVOS_ERROR_NO_ERROR) return registered;
    return start_stream(device, slot, stream, here);
}

// The whole unsubscribe entry point; `before_stop` runs once the slot is empty (API lock held).
template <typename Callback, typename BeforeStop = void (*)(irvos_device_t*)>
irvos_error_t unsubscribe_stream(irvos_device_t* device,
                                 irvos::core::CallbackSlot<Callback> irvos::core::CallbackSlots::*member,
                                 const StreamEntry& stream, const Here& here,
                                 BeforeStop before_stop = [](irvos_device_t*) {}) {
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    // API lock -> subscription lock (taken by the subscription helpers for the slot).
    irvos::core::SifLock lock(device->api_lock);
    const irvos_error_t removed = unregister_callback(device, device->slots.*member, here);
    if (removed != IRVOS_ERROR_NO_ERROR) return removed;
    before_stop(device);
    return stop_stream(device, stream, here);
}

// The shared gaze stream for the families whose subscriptions stay after the tracker's internal
// error too: the gaze-user count keeps such a subscription, so that the next connection starts
// the stream and the unsubscription finds its user.
tracker_error_t start_shared_gaze_kept(irvos_device_t* device);
inline constexpr StreamSource kSharedGazeKept{start_shared_gaze_kept, decrement_need_gaze};

}  // namespace irvos::api
