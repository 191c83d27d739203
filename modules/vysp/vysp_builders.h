/* The message builders: one per union member. Each builds its message, wraps it in a frame
 * and hands the whole frame to `send` once, then returns VYSP_ERROR_NO_ERROR. On any failure
 * nothing is sent: a null context (not logged), a null pointer, a null send function, a
 * negative count or a null array with a positive count give VYSP_ERROR_INVALID_PARAMETER; a
 * failed allocation gives VYSP_ERROR_INVALID_DATA. Out-of-range enum values are folded, not
 * refused. Scalars equal to their default are not written; time stamps are split into
 * high and low halves. A builder must not be called from inside `send` on the same context. */
#ifndef IRVOS_MODULES_VYSP_VYSP_BUILDERS_H
#define IRVOS_MODULES_VYSP_VYSP_BUILDERS_H

#include <stdint.h>

#include "modules/vysp/vysp_context.h"
#include "modules/vysp/vysp_enums.h"
#include "modules/vysp/vysp_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shorthand for the two last parameters of every builder. */
#define VYSP_SEND_ARGS vysp_send_func_t send, void* send_user_data

/* Reads back as type 1, with the code in payload.result.op_error. An op_error of 8 or more folds
   to 1, so 9 arrives as VYSP_OP_ERROR_UNKNOWN. */
vysp_error_t vysp_signal_invalid_operation(vysp_context_t* context, uint32_t id,
                                           vysp_op_error_t op_error, VYSP_SEND_ARGS);

/* A null url is refused here, yet a reader must still cope with a null one, because the parser
   reports a url missing from the frame that way. */
vysp_error_t vysp_request_initialize(vysp_context_t* context, uint32_t id, const char* url,
                                     uint32_t client_id, VYSP_SEND_ARGS);
/* features must not be null even when op_error reports a failure. The parser does not read
   feature_4 to feature_7, so values set there reach its handler as 0. */
vysp_error_t vysp_response_initialize(vysp_context_t* context, uint32_t id,
                                      vysp_op_error_t op_error, const vysp_features_t* features,
                                      VYSP_SEND_ARGS);

/* position and rotation: x, y, z each; rotation_validity: x, y, z. */
vysp_error_t vysp_request_headpose_start(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
/* Arrives as type 5, the same type as the second generation's start answer, so a handler cannot
   tell from the type which of the two was sent. */
vysp_error_t vysp_response_headpose_start(vysp_context_t* context, uint32_t id,
                                          vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_headpose_stop(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
vysp_error_t vysp_response_headpose_stop(vysp_context_t* context, uint32_t id,
                                         vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* position, rotation and rotation_validity must each point to three elements, while
   position_validity is one value for all three axes. The reader takes an absent position_validity
   as 1, so an invalid position has to be sent as an explicit 0. A timestamp_us of 4294967298
   travels as high half 1 and low half 2. */
vysp_error_t vysp_subscription_headpose(vysp_context_t* context, uint32_t id, int64_t timestamp_us,
                                        const float* position, const float* rotation,
                                        uint32_t position_validity,
                                        const uint32_t* rotation_validity, VYSP_SEND_ARGS);

/* Carries only the id: the request has no way to name a display, and the answer describes a single
   one. */
vysp_error_t vysp_request_get_display_info(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
/* display_id must not be null, even in an answer whose op_error reports a failure. Both sizes are
   in millimetres. */
vysp_error_t vysp_response_get_display_info(vysp_context_t* context, uint32_t id,
                                            vysp_op_error_t op_error, const char* display_id,
                                            uint32_t physical_size_mm_x,
                                            uint32_t physical_size_mm_y, VYSP_SEND_ARGS);

vysp_error_t vysp_request_gaze_point_start(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
vysp_error_t vysp_response_gaze_point_start(vysp_context_t* context, uint32_t id,
                                            vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_gaze_point_stop(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
vysp_error_t vysp_response_gaze_point_stop(vysp_context_t* context, uint32_t id,
                                           vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* validity comes before timestamp_us here, whereas the head-pose builders take the time stamp
   right after the id. Both are integers, so swapped arguments still compile and would narrow the
   time to 32 bits. */
vysp_error_t vysp_subscription_gaze_point(vysp_context_t* context, uint32_t id, uint32_t validity,
                                          int64_t timestamp_us, float x, float y,
                                          VYSP_SEND_ARGS);

vysp_error_t vysp_request_list_devices(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
/* A null devices pointer is fine with count 0, and the reader then also sees null. Keep count at
   or below VYSP_MAX_LIST_LENGTH: a frame with 257 devices fails the parser's verification, and
   everything the receiver has buffered is dropped with it. */
vysp_error_t vysp_response_list_devices(vysp_context_t* context, uint32_t id,
                                        vysp_op_error_t op_error,
                                        const vysp_device_info_t* devices, int32_t count,
                                        VYSP_SEND_ARGS);

/* A tool above 7 is not reported to the caller but sent as 3, so a wrong value reaches the reader
   as a valid but different step. */
vysp_error_t vysp_request_launch_config_tool(vysp_context_t* context, uint32_t id,
                                             vysp_config_tool_t tool, VYSP_SEND_ARGS);
vysp_error_t vysp_response_launch_config_tool(vysp_context_t* context, uint32_t id,
                                              vysp_op_error_t op_error, VYSP_SEND_ARGS);

vysp_error_t vysp_request_list_profiles(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
/* The parser's limit of 256 entries applies here too, and the whole payload must also stay within
   VYSP_MAX_PAYLOAD_SIZE. The reader gets correction and tracked_eyes exactly as sent, so odd
   values are left for it to handle. */
vysp_error_t vysp_response_list_profiles(vysp_context_t* context, uint32_t id,
                                         vysp_op_error_t op_error,
                                         const vysp_profile_t* profiles, int32_t count,
                                         VYSP_SEND_ARGS);
vysp_error_t vysp_request_get_current_profile(vysp_context_t* context, uint32_t id,
                                              VYSP_SEND_ARGS);
/* A failure answer needs a profile record too, since null is refused. The reader's profile pointer
   is likewise never null, so it must judge success by op_error and not by the pointer. */
vysp_error_t vysp_response_get_current_profile(vysp_context_t* context, uint32_t id,
                                               vysp_op_error_t op_error,
                                               const vysp_profile_t* profile, VYSP_SEND_ARGS);
/* The receiving handler gets a pointer lent for that call only, so it must copy the profile if the
   change is applied later. */
vysp_error_t vysp_request_set_current_profile(vysp_context_t* context, uint32_t id,
                                              const vysp_profile_t* profile, VYSP_SEND_ARGS);
vysp_error_t vysp_response_set_current_profile(vysp_context_t* context, uint32_t id,
                                               vysp_op_error_t op_error, VYSP_SEND_ARGS);

/* At most VYSP_STREAM_LIST_MAX entries per list. */
#define VYSP_STREAM_LIST_MAX 1073741823
/* Each list is checked on its own, so 256 started and 256 stopped streams pass the parser
   together, while 257 in either one gets the frame rejected. That reading limit is far below
   VYSP_STREAM_LIST_MAX. A list with nothing to report may be null with count 0. */
vysp_error_t vysp_request_notify_stream_status(vysp_context_t* context, uint32_t id,
                                               const vysp_stream_t* started,
                                               int32_t started_count,
                                               const vysp_stream_t* stopped,
                                               int32_t stopped_count, VYSP_SEND_ARGS);
/* The one response without an op_error. Reading payload.result.op_error for type 27 gives 0 from
   the zeroed payload, which looks like VYSP_OP_ERROR_NO_ERROR but says nothing about the outcome. */
vysp_error_t vysp_response_notify_stream_status(vysp_context_t* context, uint32_t id,
                                                VYSP_SEND_ARGS);

/* first and second: x, y, z each. */
vysp_error_t vysp_request_wearable_start(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
vysp_error_t vysp_response_wearable_start(vysp_context_t* context, uint32_t id,
                                          vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_wearable_stop(vysp_context_t* context, uint32_t id, VYSP_SEND_ARGS);
vysp_error_t vysp_response_wearable_stop(vysp_context_t* context, uint32_t id,
                                         vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* Each point has its own validity, passed just before its array, so one can be valid while the
   other is not. Both arrays must be non-null even when their validity is 0. */
vysp_error_t vysp_subscription_wearable(vysp_context_t* context, uint32_t id, int64_t timestamp_us,
                                        uint32_t first_validity, const float* first,
                                        uint32_t second_validity, const float* second,
                                        VYSP_SEND_ARGS);

vysp_error_t vysp_request_device_list_changes_start(vysp_context_t* context, uint32_t id,
                                                    VYSP_SEND_ARGS);
vysp_error_t vysp_response_device_list_changes_start(vysp_context_t* context, uint32_t id,
                                                     vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_device_list_changes_stop(vysp_context_t* context, uint32_t id,
                                                   VYSP_SEND_ARGS);
vysp_error_t vysp_response_device_list_changes_stop(vysp_context_t* context, uint32_t id,
                                                    vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* The one builder whose time stamp comes before the transaction id. */
vysp_error_t vysp_subscription_device_list_change(vysp_context_t* context, int64_t timestamp_us,
                                                  uint32_t id, const char* url,
                                                  vysp_list_change_t change,
                                                  vysp_device_readiness_t readiness,
                                                  VYSP_SEND_ARGS);

/* The reader sees allowed as a flag, 1 or 0. */
vysp_error_t vysp_request_set_fw_upgrade_allowed(vysp_context_t* context, uint32_t id,
                                                 uint32_t allowed, VYSP_SEND_ARGS);
vysp_error_t vysp_response_set_fw_upgrade_allowed(vysp_context_t* context, uint32_t id,
                                                  vysp_op_error_t op_error, VYSP_SEND_ARGS);

vysp_error_t vysp_request_user_presence_start(vysp_context_t* context, uint32_t id,
                                              VYSP_SEND_ARGS);
vysp_error_t vysp_response_user_presence_start(vysp_context_t* context, uint32_t id,
                                               vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_user_presence_stop(vysp_context_t* context, uint32_t id,
                                             VYSP_SEND_ARGS);
vysp_error_t vysp_response_user_presence_stop(vysp_context_t* context, uint32_t id,
                                              vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* A status above 2 is sent as 0, so the reader cannot tell an out-of-range status from a real 0. */
vysp_error_t vysp_subscription_user_presence(vysp_context_t* context, uint32_t id,
                                             int64_t timestamp_us,
                                             vysp_user_presence_status_t status, VYSP_SEND_ARGS);

/* The second head-pose generation: same fields, own union members; a reader sees them as the
 * first generation's types. */
vysp_error_t vysp_request_head_pose_v2_start(vysp_context_t* context, uint32_t id,
                                             VYSP_SEND_ARGS);
/* Sent as union member 46 and read as type 5. The generation's five members, 45 to 49, map to
   types 4 to 8 in the same order. */
vysp_error_t vysp_response_head_pose_v2_start(vysp_context_t* context, uint32_t id,
                                              vysp_op_error_t op_error, VYSP_SEND_ARGS);
vysp_error_t vysp_request_head_pose_v2_stop(vysp_context_t* context, uint32_t id,
                                            VYSP_SEND_ARGS);
vysp_error_t vysp_response_head_pose_v2_stop(vysp_context_t* context, uint32_t id,
                                             vysp_op_error_t op_error, VYSP_SEND_ARGS);
/* This member, 49, is the last one that builds without IRVOS_RESEARCH_BUILD read: verify_payload
   checks only the root fields of a message with a higher member and accepts it without looking at
   its table. A new member placed after it needs that bound moved as well. */
vysp_error_t vysp_subscription_head_pose_v2(vysp_context_t* context, uint32_t id,
                                            int64_t timestamp_us, const float* position,
                                            const float* rotation, uint32_t position_validity,
                                            const uint32_t* rotation_validity, VYSP_SEND_ARGS);

#if defined(IRVOS_RESEARCH_BUILD)
/* Research build: statistics a client hands the service (union members 50 and 51). The texts are
 * sent as they are; the parser keeps at most 255 characters of each. */
vysp_error_t vysp_request_send_statistics(vysp_context_t* context, uint32_t id, const char* key,
                                          const char* value, VYSP_SEND_ARGS);
/* Union member 51 is read as type 46, which is not union member 46, the second head-pose
   generation's start answer. A reader without IRVOS_RESEARCH_BUILD reports this message as type 0. */
vysp_error_t vysp_response_send_statistics(vysp_context_t* context, uint32_t id,
                                           vysp_op_error_t op_error, VYSP_SEND_ARGS);
#endif

/* The builders' folds as plain functions. */
uint32_t flatbuf_device_readiness_from_vysp_device_readiness(uint32_t readiness); /* >7: 7 */
/* The fallback is 3 and not the maximum, unlike the readiness fold: 7 stays 7, but 8 becomes 3. */
uint32_t flatbuf_config_tool_from_vysp_config_tool(uint32_t tool);                /* >7: 3 */
/* 2 stays 2 and 3 becomes 0, so out-of-range input falls to the lowest status and not to the
   nearest one. */
uint32_t flatbuffer_user_presence_status_from_vysp_user_presence_status(uint32_t status); /* >2: 0 */

#undef VYSP_SEND_ARGS

#ifdef __cplusplus
}
#endif

#endif
