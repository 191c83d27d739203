// Names of the research status codes and the conversions from the client runtime's and the
// firmware upgrade library's results and enumerations.
#pragma once

#include <cstdint>

#include "research/irvos_research.h"
#include "src/api/irvos.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

// The name of a code ("QALVO_STATUS_OK", ...); "QALVO_STATUS_UNKNOWN" for a code that is not one.
const char* convert_status_to_string(IrvosResearchStatus status);

// A value that the layer below does not define gives a level-0 log line naming the conversion
// and the value, and the answer given with each function.

// 0 -> 0, client error n -> 200 + n (199 + n past 1); undefined: 200 (QALVO_STATUS_VY_INTERNAL).
IrvosResearchStatus convert_vy_error_code(irvos_error_t error);
// 0 -> 0, n (1 to 11) -> 399 + n; undefined: 400 (QALVO_STATUS_FWUPGRADE_INTERNAL).
IrvosResearchStatus convert_fwupgrade_error_code(irvos_fwupgrade_error_t error);

// The research eye image types: 0 full, 1 cropped, 2 unknown.
int32_t convert_vy_eye_image_type(int32_t client_image_type);
// The research calibration eye validities: -1 invalid and not used, 0 valid but not used, 1 valid
// and used, 2 unknown.
int32_t convert_vy_calibration_eye_validity(irvos_calibration_point_status_t status);
// The state selector of the internal layer (0 or 1) as the client state index (4 or 5); another
// selector is the caller's mistake: QALVO_STATUS_INVALID_PARAMETER, nothing written.
IrvosResearchStatus convert_state_selector(int32_t selector, irvos_state_t* state);

const char* convert_eye_image_type_to_string(int32_t image_type);
const char* convert_calibration_eye_validity_to_string(int32_t validity);
