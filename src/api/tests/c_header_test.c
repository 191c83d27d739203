/* The public headers of every family compile as C: this file is built as C into the test. */
#include "src/api/irvos.h"

size_t irvos_c_record_sizes(void);

size_t irvos_c_record_sizes(void) {
    irvos_calibration_point_data_t point = {{0.0f, 0.0f}, IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED, {0.0f, 0.0f},
                                            IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED, {0.0f, 0.0f}};
    irvos_gaze_data_t gaze = {0};
    irvos_wearable_data_t wearable = {0};
    irvos_gaze_raw_t raw = {0};
    return sizeof point + sizeof gaze + sizeof wearable + sizeof raw;
}
