// Conversion tables from the tracker layer and the engine-service client to the client interface.
#include "src/core/conversions.h"

#include <array>

namespace {

template <typename Out, size_t N>
Out look_up(const std::array<Out, N>& table, uint64_t index, Out otherwise) {
    return index < N ? table[index] : otherwise;
}

// Indexed by tracker_error_t. The tracker's internal error and a firmware that does not answer
// both mean the tracker connection is unusable.
constexpr std::array<irvos_error_t, 11> kFromTrackerError{
    IRVOS_ERROR_NO_ERROR,          IRVOS_ERROR_CONNECTION_FAILED,   IRVOS_ERROR_NOT_SUPPORTED,
    IRVOS_ERROR_INVALID_PARAMETER, IRVOS_ERROR_CONNECTION_FAILED,   IRVOS_ERROR_INTERNAL,
    IRVOS_ERROR_ALLOCATION_FAILED, IRVOS_ERROR_OPERATION_FAILED,    IRVOS_ERROR_CONNECTION_FAILED,
    IRVOS_ERROR_INTERNAL,          IRVOS_ERROR_TOO_MANY_SUBSCRIBERS,
};

// Indexed by services_error_t.
constexpr std::array<irvos_error_t, 13> kFromServiceError{
    IRVOS_ERROR_NO_ERROR,          IRVOS_ERROR_NOT_AVAILABLE,     IRVOS_ERROR_CONNECTION_FAILED,
    IRVOS_ERROR_CONNECTION_FAILED, IRVOS_ERROR_CONNECTION_FAILED, IRVOS_ERROR_NOT_SUPPORTED,
    IRVOS_ERROR_CONNECTION_FAILED, IRVOS_ERROR_CONNECTION_FAILED, IRVOS_ERROR_ALREADY_SUBSCRIBED,
    IRVOS_ERROR_NOT_SUBSCRIBED,    IRVOS_ERROR_OPERATION_FAILED,  IRVOS_ERROR_CONNECTION_FAILED,
    IRVOS_ERROR_INTERNAL,
};

// Indexed by irvos_stream_id_t: stream 10 has no tracker stream.
constexpr std::array<uint32_t, 12> kToTrackerStreamId{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11};

// Indexed by tracker_notification_type_t; the research build adds the face type (16 to 12).
#if defined(IRVOS_RESEARCH_BUILD)
constexpr std::array<int32_t, 17> kFromTrackerNotificationType{0, 0, 7, 1, 1, 2, 3, 4, 5, 5, 6, 6, 9, 8, 10, 11, 12};
#else
constexpr std::array<int32_t, 16> kFromTrackerNotificationType{0, 0, 7, 1, 1, 2, 3, 4, 5, 5, 6, 6, 9, 8, 10, 11};
#endif

constexpr uint32_t kStreamIdCount = 12;
constexpr uint32_t kNotificationValueTypeCount = 7;

}  // namespace

irvos_error_t irvos_error_from_tracker_error(uint32_t tracker_error) {
    return look_up(kFromTrackerError, tracker_error, IRVOS_ERROR_INTERNAL);
}

irvos_error_t irvos_error_from_service_error(uint32_t services_error) {
    return look_up(kFromServiceError, services_error, IRVOS_ERROR_INTERNAL);
}

int32_t irvos_field_presence_from_tracker_field_presence(uint32_t presence) { return presence == 1 ? 1 : 0; }

int32_t irvos_state_bool_from_tracker_active_state(uint32_t state) { return state == 1 ? 1 : 0; }

int32_t irvos_stream_id_from_tracker_stream_id(uint32_t stream_id) {
    return stream_id < kStreamIdCount ? static_cast<int32_t>(stream_id) : 0;
}

uint32_t tracker_stream_id_from_irvos_stream_id(int32_t stream_id) {
    return look_up(kToTrackerStreamId, static_cast<uint32_t>(stream_id), 0u);
}

int32_t irvos_notification_type_from_tracker_notification_type(uint32_t type) {
    return look_up(kFromTrackerNotificationType, type, 0);
}

int32_t irvos_notification_value_type_from_tracker_notification_value_type(uint32_t value_type) {
    return value_type < kNotificationValueTypeCount ? static_cast<int32_t>(value_type) : 0;
}
