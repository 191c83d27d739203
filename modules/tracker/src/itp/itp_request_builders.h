/* One builder per operation the tracker can be asked for: each writes the 24-byte header
 * ('Q', the transaction id, the operation id, the payload length) and the operation's payload
 * fields into the caller's send buffer and returns the request's length (24 + payload length),
 * or 0 when the request does not fit (a buffer under 24 bytes or of exactly 25 among them) or an
 * argument is missing (a null text, or null data with a non-zero size). Builders with a
 * definition out-parameter fill it, when given, with what the operation's answer carries. */
#ifndef IRVOS_ITP_REQUEST_BUILDERS_H
#define IRVOS_ITP_REQUEST_BUILDERS_H

#include <stdint.h>

#include "modules/tracker/src/itp/itp_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The list attribute that ends a display-area request. */
#define ITP_DISPLAY_AREA_LIST_ATTRIBUTE 12345u

/* The tracker's xds stream id of a stream index (1 to 10); 0 for any other index. */
uint32_t itp_xds_stream_id(itp_xds_stream_t stream);

/* 1000 */
uint32_t itp_upgrade_channel_protocol(uint32_t transaction_id, const uint32_t* versions, uint32_t count, void* buffer,
                                      uint32_t buffer_size, itp_response_definition_t* definition);
/* 1010 */
uint32_t itp_calibration_start(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 1011 */
uint32_t itp_calibration_start_enabled_eye(uint32_t transaction_id, uint32_t enabled_eye, void* buffer,
                                           uint32_t buffer_size);
/* 1020 */
uint32_t itp_calibration_stop(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 1030 */
uint32_t itp_calibration_add_point(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, void* buffer,
                                   uint32_t buffer_size);
/* 1031 */
uint32_t itp_calibration_add_point_3d(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, float z,
                                      void* buffer, uint32_t buffer_size);
/* 1032 */
uint32_t itp_calibration_add_point_per_eye(uint32_t transaction_id, uint32_t enabled_eye, float x, float y,
                                           void* buffer, uint32_t buffer_size);
/* 1060 */
uint32_t itp_calibration_clear(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 1070 */
uint32_t itp_calibration_calculate_and_set(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 1071 */
uint32_t itp_calibration_calculate_and_set_per_eye(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 1080 */
uint32_t itp_calibration_remove_point(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, void* buffer,
                                      uint32_t buffer_size);
/* 1081 */
uint32_t itp_calibration_remove_point_3d(uint32_t transaction_id, uint32_t enabled_eye, float x, float y, float z,
                                         void* buffer, uint32_t buffer_size);
/* 1100 */
uint32_t itp_calibration_get_data(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition);
/* 1110 */
uint32_t itp_calibration_set_data(uint32_t transaction_id, const void* data, uint32_t size, void* buffer,
                                  uint32_t buffer_size);
/* 1200 */
uint32_t itp_xds_enumerate_stream_types(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                        itp_response_definition_t* definition);
/* 1210 */
uint32_t itp_xds_enumerate_stream_type_columns(uint32_t transaction_id, itp_xds_stream_t stream, void* buffer,
                                               uint32_t buffer_size, itp_response_definition_t* definition);
/* 1220 */
uint32_t itp_xds_subscribe(uint32_t transaction_id, itp_xds_stream_t stream, const uint32_t* column_ids, uint32_t count,
                           void* buffer, uint32_t buffer_size);
/* 1230 */
uint32_t itp_xds_unsubscribe(uint32_t transaction_id, itp_xds_stream_t stream, void* buffer, uint32_t buffer_size);
/* 1310 */
uint32_t itp_config_get_key(uint32_t transaction_id, const char* key_name, void* buffer, uint32_t buffer_size,
                            itp_response_definition_t* definition);
/* 1330 */
uint32_t itp_config_get_properties(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition);
/* 1350 */
uint32_t itp_get_capabilities(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition);
/* 1400 */
uint32_t itp_info_get_head_movement_box(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                        itp_response_definition_t* definition);
/* 1420 */
uint32_t itp_info_get_unit_information(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                       itp_response_definition_t* definition);
/* 1430 */
uint32_t itp_xconfig_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                         itp_response_definition_t* definition);
/* 1440 */
uint32_t itp_xconfig_set(uint32_t transaction_id, const float top_left[3], const float top_right[3],
                         const float bottom_left[3], void* buffer, uint32_t buffer_size);
/* 1460 */
uint32_t itp_info_xconfig_get_writable(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                       itp_response_definition_t* definition);
/* 1470 */
uint32_t itp_lens_configuration_set(uint32_t transaction_id, const float lens_1[3], const float lens_2[3], void* buffer,
                                    uint32_t buffer_size);
/* 1480 */
uint32_t itp_lens_configuration_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                    itp_response_definition_t* definition);
/* 1485 */
uint32_t itp_info_lens_configuration_get_writable(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                                  itp_response_definition_t* definition);
/* 1490 */
uint32_t itp_info_get_status(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                             itp_response_definition_t* definition);
/* 1500 */
uint32_t itp_diagnostics_dump_images(uint32_t transaction_id, uint32_t first, uint32_t second, void* buffer,
                                     uint32_t buffer_size);
/* 1510 */
uint32_t itp_diagnostics_get_diag(uint32_t transaction_id, uint32_t kind, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition);
/* 1610 */
uint32_t itp_framerate_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                           itp_response_definition_t* definition);
/* 1620 */
uint32_t itp_framerate_set(uint32_t transaction_id, float frequency, void* buffer, uint32_t buffer_size);
/* 1630 */
uint32_t itp_framerate_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                 itp_response_definition_t* definition);
/* 1650 */
uint32_t itp_frequencies_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                             itp_response_definition_t* definition);
/* 1660 */
uint32_t itp_frequencies_set(uint32_t transaction_id, uint32_t first, uint32_t second, void* buffer,
                             uint32_t buffer_size);
/* 1670 */
uint32_t itp_frequencies_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition);
/* 1700 */
uint32_t itp_name_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                      itp_response_definition_t* definition);
/* 1710 */
uint32_t itp_name_set(uint32_t transaction_id, const char* name, void* buffer, uint32_t buffer_size);
/* 1800 */
uint32_t itp_extension_enable(uint32_t transaction_id, uint32_t extension_id, void* buffer, uint32_t buffer_size);
/* 1810 */
uint32_t itp_extension_enumerate_available(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                           itp_response_definition_t* definition);
/* 1820 */
uint32_t itp_extension_enumerate_enabled(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                         itp_response_definition_t* definition);
/* 1920 */
uint32_t itp_lowblinkmode_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition);
/* 1930 */
uint32_t itp_lowblinkmode_set(uint32_t transaction_id, uint32_t mode, void* buffer, uint32_t buffer_size);
/* 2010 */
uint32_t itp_diode_config_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                              itp_response_definition_t* definition);
/* 2020 */
uint32_t itp_diode_config_set(uint32_t transaction_id, const char* mode_name, void* buffer, uint32_t buffer_size);
/* 2030 */
uint32_t itp_diode_config_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                    itp_response_definition_t* definition);
/* 2110 */
uint32_t itp_geometry_mounting_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition);
/* 3000 */
uint32_t itp_power_save_activate(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 3010 */
uint32_t itp_power_save_deactivate(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 3040 */
uint32_t itp_remote_wake_activate(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 3050 */
uint32_t itp_remote_wake_deactivate(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
/* 3060 */
uint32_t itp_persistent_file_list(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition);
/* 3070 */
uint32_t itp_persistent_file_write(uint32_t transaction_id, const char* file_name, const void* data, uint32_t size,
                                   void* buffer, uint32_t buffer_size, itp_response_definition_t* definition);
/* 3080 */
uint32_t itp_persistent_file_read(uint32_t transaction_id, const char* file_name, void* buffer, uint32_t buffer_size,
                                  itp_response_definition_t* definition);
/* 3090 */
uint32_t itp_persistent_file_erase(uint32_t transaction_id, const char* file_name, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition);
/* 3100 */
uint32_t itp_set_tracker_pause_state(uint32_t transaction_id, uint32_t state, void* buffer, uint32_t buffer_size);
/* 3160 */
uint32_t itp_combined_gaze_factor_set(uint32_t transaction_id, uint32_t enabled_eye, void* buffer,
                                      uint32_t buffer_size);
/* 3170 */
uint32_t itp_combined_gaze_factor_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                      itp_response_definition_t* definition);
/* 5000 */
uint32_t itp_custom_command(uint32_t transaction_id, const void* data, uint32_t size, void* buffer,
                            uint32_t buffer_size, itp_response_definition_t* definition);

#if defined(IRVOS_RESEARCH_BUILD)
/* 3300: no payload; the answer is the face type's name (value 55, a string). */
uint32_t itp_face_type_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                           itp_response_definition_t* definition);
/* 3310: the name as one string field; no values in the answer. */
uint32_t itp_face_type_set(uint32_t transaction_id, const char* name, void* buffer, uint32_t buffer_size);
/* 3320: no payload; the answer is the names (value 56, a list of strings). */
uint32_t itp_face_type_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                 itp_response_definition_t* definition);
#endif

#ifdef __cplusplus
}
#endif

#endif
