/* The plug-in tracker interface: what a library named by an "irvos-custom://PATH" URL offers.
 *
 * The library exports plain functions named "custom_" + the tracker operation's name (for
 * tracker_custom_stream_start/stop: "custom_stream_start", "custom_stream_stop"); each takes
 * the address of the context record below first, then the operation's own arguments unchanged
 * (see tracker.h), and returns a tracker_error_t (0 for success). Only custom_initialize
 * (context only) is required; custom_terminate takes the context only, custom_reconnect the
 * on-connected callback and its user data. An operation whose function the library lacks
 * answers TRACKER_ERROR_NOT_SUPPORTED.
 *
 * The plug-in hands data back through the receivers of the context record, from
 * custom_process_data or from threads of its own; each receiver takes the record's `tracker`
 * first, returns 0 when the caller's receiver took the data and TRACKER_ERROR_OPERATION_FAILED
 * otherwise, and wakes a thread waiting in tracker_wait_for_data either way.
 *
 * The library is loaded only from an absolute path to a regular file that no one but its owner
 * (root or the user running the process) can write. */
#ifndef IRVOS_MODULES_TRACKER_TRACKER_PLUGIN_H
#define IRVOS_MODULES_TRACKER_TRACKER_PLUGIN_H

#include "modules/tracker/tracker.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every word is pointer-sized; the record stays valid from custom_initialize until the
 * tracker is destroyed. */
typedef struct tracker_custom_context_t {
    tracker_t* tracker; /* first argument of every receiver */
    void* plugin_data;  /* the plug-in's own; null at first, never touched by the tracker */
    tracker_error_t (*receive_gaze_data)(tracker_t* tracker, const tracker_gaze_data_t* data);
    tracker_error_t (*receive_presence_data)(tracker_t* tracker, const tracker_presence_data_t* data);
    tracker_error_t (*receive_wearable_data)(tracker_t* tracker, const tracker_wearable_data_t* data);
    tracker_error_t (*receive_image)(tracker_t* tracker, const tracker_image_t* image, const void* pixels);
    tracker_error_t (*receive_clean_ir_frame)(tracker_t* tracker, const tracker_clean_ir_t* frame, const void* data);
    tracker_error_t (*receive_notification)(tracker_t* tracker, const tracker_notification_t* notification);
    tracker_error_t (*receive_timesync_data)(tracker_t* tracker, tracker_timesync_t* data);
    tracker_error_t (*receive_diagnostics_image)(tracker_t* tracker, const tracker_diagnostics_image_t* image,
                                                 const void* data);
    void* reserved; /* always null */
    tracker_error_t (*receive_head_pose_data)(tracker_t* tracker, const tracker_head_pose_data_t* data);
    void* data_event; /* the tracker's; opaque to the plug-in */
} tracker_custom_context_t;

#ifdef __cplusplus
}
#endif

#endif
