// The receivers a plug-in hands its data to: each passes the record on to the configuration's
// receiver of the same kind and wakes a thread waiting for data, whether or not it was taken.
#include "modules/tracker/src/custom_tracker/tracker_custom.h"

// `taken` is computed before this runs, so the configuration's receiver has already returned when
// a waiting thread wakes.
tracker_error_t tracker_custom_t::delivered(bool taken) const {
    // The event exists only between create_os_context and destroy_os_context. A delivery outside
    // that span still reports its result but wakes nobody.
    if (data_event() != nullptr) sif_simp_event_signal(data_event());
    // The plug-in gets the same error for a missing receiver and for a refused record, so it
    // cannot tell them apart.
    return taken ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_OPERATION_FAILED;
}

namespace {

// Whether the configuration's receiver exists and took the record.
template <typename Receiver, typename... Args>
bool hand_on(Receiver receiver, void* user_data, Args... args) {
    // The null test must come first, as it guards the call. Only a return of exactly 1 counts as
    // taken: 0, 2 or -1 all become false.
    return receiver != nullptr && receiver(user_data, args...) == 1;
}

}  // namespace

// Being installed in context_ as a plain function pointer, this has no `this`; of() gets the
// object back from the tracker pointer, which the constructor stored as context_.tracker.
tracker_error_t tracker_custom_t::receive_gaze_data(tracker_t* tracker, const tracker_gaze_data_t* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.gaze_receiver, self.config_.user_data, data));
}

tracker_error_t tracker_custom_t::receive_presence_data(tracker_t* tracker, const tracker_presence_data_t* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.presence_receiver, self.config_.user_data, data));
}

tracker_error_t tracker_custom_t::receive_wearable_data(tracker_t* tracker, const tracker_wearable_data_t* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.wearable_receiver, self.config_.user_data, data));
}

// The header and the pixels travel as two pointers, expanding to receiver(user_data, image,
// pixels). Only the pointers are copied here, not the data.
tracker_error_t tracker_custom_t::receive_image(tracker_t* tracker, const tracker_image_t* image, const void* pixels) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.image_receiver, self.config_.user_data, image, pixels));
}

tracker_error_t tracker_custom_t::receive_clean_ir_frame(tracker_t* tracker, const tracker_clean_ir_t* frame,
                                                         const void* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.clean_ir_receiver, self.config_.user_data, frame, data));
}

// Notifications signal the same event as stream data, so wait_for_data can end without a timeout
// although no gaze record came.
tracker_error_t tracker_custom_t::receive_notification(tracker_t* tracker, const tracker_notification_t* notification) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.notification_receiver, self.config_.user_data, notification));
}

// The record is not const here, so the configuration's receiver gets a pointer it can write
// through.
tracker_error_t tracker_custom_t::receive_timesync_data(tracker_t* tracker, tracker_timesync_t* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.timesync_receiver, self.config_.user_data, data));
}

tracker_error_t tracker_custom_t::receive_diagnostics_image(tracker_t* tracker, const tracker_diagnostics_image_t* image,
                                                            const void* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.diagnostics_image_receiver, self.config_.user_data, image, data));
}

// The constructor stores this under the shorter name context_.receive_head_pose_data, which is the
// one a plug-in calls.
tracker_error_t tracker_custom_t::receive_head_pose_data_tracker(tracker_t* tracker,
                                                                 const tracker_head_pose_data_t* data) {
    const tracker_custom_t& self = of(tracker);
    return self.delivered(hand_on(self.config_.head_pose_receiver, self.config_.user_data, data));
}
