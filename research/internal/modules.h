// The start and stop steps of the research layer's modules, in the order the library runs them.
#pragma once

#include "research/irvos_research.h"

void gaze_data_stream_initialize();
void gaze_data_stream_terminate();
void hmd_gaze_data_stream_initialize();
void hmd_gaze_data_stream_terminate();
void time_synchronization_data_stream_initialize();
void time_synchronization_data_stream_terminate();
void external_signal_stream_initialize();
void external_signal_stream_terminate();
void notification_stream_initialize();
void notification_stream_terminate();
void eye_image_stream_initialize();
void eye_image_stream_terminate();
void time_synchronization_initialize();
void time_synchronization_terminate();
void stream_pump_initialize();
void stream_pump_terminate();
void diagnostics_initialize();
void diagnostics_terminate();
void subscription_initialize();
void subscription_terminate();
