// Conversions from the lower layers' codes and enums to the client interface's. Pure functions.
// The lower layers' values are taken as plain numbers: tracker_error_t (0..10),
// services_error_t (0..12), tracker_field_presence_t, tracker_active_state_t,
// tracker_stream_id_t (0..11), tracker_notification_type_t (0..15) and
// tracker_notification_value_type_t convert to them implicitly.
#pragma once

#include <cstdint>

#include "src/api/irvos_api.h"

// Values above 10 give IRVOS_ERROR_INTERNAL.
irvos_error_t irvos_error_from_tracker_error(uint32_t tracker_error);
// Values above 12 give IRVOS_ERROR_INTERNAL.
irvos_error_t irvos_error_from_service_error(uint32_t services_error);

// 1 when present (1), else 0.
int32_t irvos_field_presence_from_tracker_field_presence(uint32_t presence);
// 1 when active (1), else 0.
int32_t irvos_state_bool_from_tracker_active_state(uint32_t state);

// The same number below 12, else 0.
int32_t irvos_stream_id_from_tracker_stream_id(uint32_t stream_id);
// The same number for 0..11 except 10, which has no tracker stream; anything else gives 0.
uint32_t tracker_stream_id_from_irvos_stream_id(int32_t stream_id);

// Tracker notification types 0..15 (0..16 in the research build) to irvos_notification_type_t;
// anything else gives 0.
int32_t irvos_notification_type_from_tracker_notification_type(uint32_t type);
// The same number below 7, else 0.
int32_t irvos_notification_value_type_from_tracker_notification_value_type(uint32_t value_type);
