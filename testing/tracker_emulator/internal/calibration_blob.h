// The calibration blob the emulated tracker hands out after a calibration, in the layout the
// client runtime's calibration parser reads (all words little-endian):
//   0        s32 table offset T (16)
//   4..15    "IRVOSCAL", then u32 format version 1 (not read by the parser)
//   T        u32 0 (not read)
//   T + 4    s32 point count N
//   T + 8    N records of 40 bytes: point x, y (float); left x, y (float), left status (s32),
//            4 bytes 0; right x, y (float), right status (s32), 4 bytes 0
// Status codes: 1 valid and used, 0 valid but not used, any other value invalid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testing/tracker_emulator/tracker_state.h"

namespace irvos::testing {

inline constexpr uint32_t kCalibrationTableOffset = 16;
inline constexpr uint32_t kCalibrationRecordSize = 40;

std::vector<uint8_t> make_calibration_blob(std::span<const CalibrationPoint> points);

}  // namespace irvos::testing
