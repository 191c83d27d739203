# Checks what libirvos_research.so exports: the research interface and its internal layer, the
# grey-scale GIF encoder and the research build's client functions, and nothing else.
# Run as: cmake -DNM=<nm> -DLIBRARY=<.so> -DCLIENT_ARCHIVE=<libirvos_client_api_research.a> -P <this>.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE exported RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
execute_process(COMMAND ${NM} -g --defined-only ${CLIENT_ARCHIVE} OUTPUT_VARIABLE client RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${CLIENT_ARCHIVE}")
endif()
string(REGEX MATCHALL " T irvos_[A-Za-z0-9_]+" client_functions "${client}")
list(TRANSFORM client_functions REPLACE " T " "")

string(REGEX MATCHALL "[^\n]+" lines "${exported}")
set(unexpected)
set(client_seen 0)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" symbol "${line}")
  if(symbol MATCHES "^(qalvo_|irvos_research_)" OR symbol STREQUAL "irvos_create_gray_scale_gif")
    continue()
  endif()
  list(FIND client_functions "${symbol}" at)
  if(at GREATER -1)
    math(EXPR client_seen "${client_seen} + 1")
    continue()
  endif()
  list(APPEND unexpected "${symbol}")
endforeach()
if(unexpected)
  message(FATAL_ERROR "${LIBRARY} exports what it should keep inside:\n${unexpected}")
endif()

list(LENGTH client_functions client_count)
if(NOT client_seen EQUAL client_count)
  message(FATAL_ERROR "${LIBRARY} exports ${client_seen} of the ${client_count} client functions")
endif()
foreach(required qalvo_initialize qalvo_terminate qalvo_get_eyetracker qalvo_logging_subscribe qalvo_get_property
                 qalvo_subscribe_to_gaze_data_full qalvo_find_all_eyetrackers irvos_research_find_all_eyetrackers
                 irvos_research_subscribe_to_gaze_data irvos_research_get_sdk_version irvos_device_create irvos_api_create)
  if(NOT exported MATCHES " T ${required}\n")
    message(FATAL_ERROR "${LIBRARY} does not export ${required}")
  endif()
endforeach()

# Every function of the research interface.
foreach(required
    irvos_research_apply_calibration_data
    irvos_research_check_firmware_package_compatibility
    irvos_research_find_all_eyetrackers
    irvos_research_free_calibration_data
    irvos_research_free_eye_tracking_modes
    irvos_research_free_eyetrackers
    irvos_research_free_gaze_output_frequencies
    irvos_research_free_screen_based_calibration_result
    irvos_research_free_string
    irvos_research_get_address
    irvos_research_get_all_eye_tracking_modes
    irvos_research_get_all_gaze_output_frequencies
    irvos_research_get_capabilities
    irvos_research_get_device_name
    irvos_research_get_diagnostics_package
    irvos_research_get_display_area
    irvos_research_get_eye_tracking_mode
    irvos_research_get_eyetracker
    irvos_research_get_firmware_version
    irvos_research_get_gaze_output_frequency
    irvos_research_get_hmd_lens_configuration
    irvos_research_get_model
    irvos_research_get_sdk_version
    irvos_research_get_serial_number
    irvos_research_get_system_time_stamp
    irvos_research_get_track_box
    irvos_research_hmd_based_calibration_collect_data
    irvos_research_hmd_based_calibration_compute_and_apply
    irvos_research_hmd_based_calibration_enter_calibration_mode
    irvos_research_hmd_based_calibration_leave_calibration_mode
    irvos_research_logging_subscribe
    irvos_research_logging_unsubscribe
    irvos_research_retrieve_calibration_data
    irvos_research_screen_based_calibration_collect_data
    irvos_research_screen_based_calibration_compute_and_apply
    irvos_research_screen_based_calibration_discard_data
    irvos_research_screen_based_calibration_enter_calibration_mode
    irvos_research_screen_based_calibration_leave_calibration_mode
    irvos_research_screen_based_monocular_calibration_collect_data
    irvos_research_screen_based_monocular_calibration_compute_and_apply
    irvos_research_screen_based_monocular_calibration_discard_data
    irvos_research_set_device_name
    irvos_research_set_display_area
    irvos_research_set_eye_tracking_mode
    irvos_research_set_gaze_output_frequency
    irvos_research_set_hmd_lens_configuration
    irvos_research_subscribe_to_external_signal_data
    irvos_research_subscribe_to_eye_image
    irvos_research_subscribe_to_eye_image_as_gif
    irvos_research_subscribe_to_gaze_data
    irvos_research_subscribe_to_hmd_gaze_data
    irvos_research_subscribe_to_notifications
    irvos_research_subscribe_to_stream_errors
    irvos_research_subscribe_to_time_synchronization_data
    irvos_research_unsubscribe_from_external_signal_data
    irvos_research_unsubscribe_from_eye_image
    irvos_research_unsubscribe_from_eye_image_as_gif
    irvos_research_unsubscribe_from_gaze_data
    irvos_research_unsubscribe_from_hmd_gaze_data
    irvos_research_unsubscribe_from_notifications
    irvos_research_unsubscribe_from_stream_errors
    irvos_research_unsubscribe_from_time_synchronization_data
    irvos_research_upgrade_firmware
  )
  if(NOT exported MATCHES " T ${required}\n")
    message(FATAL_ERROR "${LIBRARY} does not export ${required}")
  endif()
endforeach()
