// The internal family's streams: eye images, clean infrared images, diagnostics images, raw gaze
// samples, the foveated-rendering gaze point (both from the shared gaze stream) and the custom
// binary stream. Like every other stream, a custom stream whose start the tracker refused is not
// kept: its slot is free for the next subscription.
#include "src/api/internal/source.h"
#include "src/api/internal/subscription_frame.h"
#include "src/api/irvos_internal.h"

using irvos::api::kInternalSource;
using irvos::api::kTrackerStream;
using irvos::api::kTrackerTableAnswers;
using irvos::api::StreamEntry;
using irvos::api::subscribe_stream;
using irvos::api::unsubscribe_stream;
using irvos::core::CallbackSlots;

namespace {

// Binds six streams to C entry points, one subscribe and one unsubscribe function for each. A
// constant entry says how the tracker side is started and stopped, how its answers are translated
// and which stream id goes with it, and a member pointer into CallbackSlots says where the
// callback is kept. Both go to subscribe_stream or unsubscribe_stream, which do the work and whose
// result is returned unchanged. No mutable state lives here, so whatever differs between devices
// is reached through the device argument. The two functions of a pair must name the same slot and
// the same entry, or an unsubscribe would act on another stream than its subscribe did.
constexpr StreamEntry kImage{kTrackerStream<tracker_image_start, tracker_image_stop>, kTrackerTableAnswers,
                             VYSP_STREAM_IMAGE};
constexpr StreamEntry kCleanIr{kTrackerStream<tracker_clean_ir_start, tracker_clean_ir_stop>, kTrackerTableAnswers,
                               VYSP_STREAM_CLEAN_IR};
constexpr StreamEntry kDiagnosticsImage{
    kTrackerStream<tracker_diagnostics_image_start, tracker_diagnostics_image_stop>, kTrackerTableAnswers,
    VYSP_STREAM_DIAGNOSTICS_IMAGE};
// Names no start and stop functions of its own, unlike the image entries, because the tracker's
// gaze stream has other users too. This entry and the next differ only in the stream id, so
// exchanging them would still compile.
constexpr StreamEntry kGazeRaw{irvos::api::kSharedGazeKept, kTrackerTableAnswers, VYSP_STREAM_GAZE_RAW};
constexpr StreamEntry kFoveated{irvos::api::kSharedGazeKept, kTrackerTableAnswers, VYSP_STREAM_FOVEATED_GAZE_POINT};
// The engine service does not hear of the custom stream.
constexpr StreamEntry kCustom{kTrackerStream<tracker_custom_stream_start, tracker_custom_stream_stop>,
                              kTrackerTableAnswers, VYSP_STREAM_NONE};

// Whether a null callback is refused before the callback flag is looked at (else by the
// subscription helpers, under the lock).
constexpr bool kEarly = true;
// The choice shows when two refusals apply at once. For a null callback passed from inside a
// running callback, kEarly reports the null callback, while kLate lets the callback flag decide
// first.
constexpr bool kLate = false;

}  // namespace

extern "C" irvos_error_t irvos_image_subscribe(irvos_device_t* device, irvos_image_callback_t callback,
                                               void* user_data) {
    // The member pointer selects the slot without touching the device, so a null or unusable
    // device is left for the helper to judge.
    return subscribe_stream(device, &CallbackSlots::image, callback, user_data, kImage, IRVOS_HERE(kInternalSource),
                            kEarly);
}

extern "C" irvos_error_t irvos_image_unsubscribe(irvos_device_t* device) {
    // Takes no callback or user data: with one slot per stream and device, the slot alone
    // identifies the subscription to end.
    return unsubscribe_stream(device, &CallbackSlots::image, kImage, IRVOS_HERE(kInternalSource));
}

extern "C" irvos_error_t irvos_clean_ir_subscribe(irvos_device_t* device, irvos_clean_ir_callback_t callback,
                                                  void* user_data) {
    return subscribe_stream(device, &CallbackSlots::clean_ir, callback, user_data, kCleanIr,
                            IRVOS_HERE(kInternalSource), kEarly);
}

extern "C" irvos_error_t irvos_clean_ir_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::clean_ir, kCleanIr, IRVOS_HERE(kInternalSource));
}

extern "C" irvos_error_t irvos_diagnostics_image_subscribe(irvos_device_t* device,
                                                           irvos_diagnostics_image_callback_t callback,
                                                           void* user_data) {
    return subscribe_stream(device, &CallbackSlots::diagnostics_image, callback, user_data, kDiagnosticsImage,
                            IRVOS_HERE(kInternalSource), kEarly);
}

extern "C" irvos_error_t irvos_diagnostics_image_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::diagnostics_image, kDiagnosticsImage,
                              IRVOS_HERE(kInternalSource));
}

extern "C" irvos_error_t irvos_gaze_raw_subscribe(irvos_device_t* device, irvos_gaze_raw_callback_t callback,
                                                  void* user_data) {
    // With kLate the null check falls to the subscription helpers, under the lock, so the order of
    // refusals differs from that of the image streams.
    return subscribe_stream(device, &CallbackSlots::gaze_raw, callback, user_data, kGazeRaw,
                            IRVOS_HERE(kInternalSource), kLate);
}

extern "C" irvos_error_t irvos_gaze_raw_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::gaze_raw, kGazeRaw, IRVOS_HERE(kInternalSource));
}

extern "C" irvos_error_t irvos_foveated_rendering_gaze_point_subscribe(
    irvos_device_t* device, irvos_foveated_rendering_gaze_point_callback_t callback, void* user_data) {
    // Uses a slot of its own beside gaze_raw, so both callbacks can be registered on one device
    // although they draw on the same gaze stream.
    return subscribe_stream(device, &CallbackSlots::foveated_gaze_point, callback, user_data, kFoveated,
                            IRVOS_HERE(kInternalSource), kLate);
}

extern "C" irvos_error_t irvos_foveated_rendering_gaze_point_unsubscribe(irvos_device_t* device) {
    return unsubscribe_stream(device, &CallbackSlots::foveated_gaze_point, kFoveated, IRVOS_HERE(kInternalSource));
}

extern "C" irvos_error_t irvos_custom_stream_subscribe(irvos_device_t* device, irvos_custom_stream_callback_t callback,
                                                       void* user_data) {
    // Null callbacks are refused early as for the images, though kCustom carries VYSP_STREAM_NONE
    // in place of a stream id.
    return subscribe_stream(device, &CallbackSlots::custom_stream, callback, user_data, kCustom,
                            IRVOS_HERE(kInternalSource), kEarly);
}

extern "C" irvos_error_t irvos_custom_stream_unsubscribe(irvos_device_t* device) {
    // Must pass kCustom as the subscribe does, since that entry holds the matching tracker stop
    // function and keeps the engine service out of it.
    return unsubscribe_stream(device, &CallbackSlots::custom_stream, kCustom, IRVOS_HERE(kInternalSource));
}
