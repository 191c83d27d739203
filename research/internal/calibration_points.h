// Calibration samples, sorted so that those of one position are adjacent, grouped into the public
// result's points.
#pragma once

#include <cstdint>

#include "research/irvos_research.h"
#include "research/qalvo.h"

// Fills result->points and result->point_count: a new point starts wherever an entry's position
// differs from the current point's (a NaN never equals, so it always starts one). 1 when memory
// runs out; the points made so far stay counted in the result, for its free function.
IrvosResearchStatus group_calibration_entries(const QalvoCalibrationEntry* entries, uint64_t count,
                                              IrvosResearchCalibrationResult* result);
