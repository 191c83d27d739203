// Settings of the client runtime (documented in docs/settings.md): the tracker model codes and
// generations that the capability rules and the device set-up single out. A model code is the
// first five characters of a tracker's serial number. Each list is comma-separated; an empty
// value is an empty list. The defaults are codes the tracker emulator can present (its serial
// is configurable; its default model code MRV40 is in none of the lists).
#pragma once

#include <string_view>

#include "platform/settings/settings.h"

namespace irvos::core {

// Generation codes (first three characters of the generation) of the older platform whose
// trackers have no presence stream: presence is then derived from gaze.
inline constexpr settings::Setting kPresenceFromGazeGenerations{
    "presence_from_gaze_generations", "IRVOS_PRESENCE_FROM_GAZE_GENERATIONS", "MRA",
    "Three-character generation codes whose trackers get user presence derived from gaze."};

// Model codes of the older model that carries its sync-port signal in the gaze stream.
inline constexpr settings::Setting kSyncportFromGazeModels{
    "syncport_from_gaze_models", "IRVOS_SYNCPORT_FROM_GAZE_MODELS", "MRV21",
    "Model codes whose sync-port events are derived from the gaze stream's sync-port column."};

inline constexpr settings::Setting kReadOnlyDisplayAreaModels{
    "read_only_display_area_models", "IRVOS_READ_ONLY_DISPLAY_AREA_MODELS", "MRV22,MRV23",
    "Model codes whose display area is never writable (no tracker question)."};

inline constexpr settings::Setting kWritableDisplayAreaModels{
    "writable_display_area_models", "IRVOS_WRITABLE_DISPLAY_AREA_MODELS", "MRV30",
    "Model codes whose display area is always writable (no tracker question)."};

inline constexpr settings::Setting kNoImageStreamModels{
    "no_image_stream_models", "IRVOS_NO_IMAGE_STREAM_MODELS", "MRV31",
    "Model codes reported without image and clean-IR streams, whatever they list."};

inline constexpr settings::Setting kLowblinkModels{
    "lowblink_models", "IRVOS_LOWBLINK_MODELS", "MRV24,MRV25,MRV26,MRV27",
    "Model codes that offer the low-blink mode without listing it."};

inline constexpr settings::Setting kNoCalibration2dGenerations{
    "no_calibration_2d_generations", "IRVOS_NO_CALIBRATION_2D_GENERATIONS", "MRV3-W",
    "Whole generation strings that have no 2D calibration."};

// Whether the serial number's model code (first five characters) is in the list.
bool model_code_listed(const settings::Setting& list, std::string_view serial_number);
// Whether the generation begins with a three-character code of the list.
bool generation_code_listed(const settings::Setting& list, std::string_view generation);
// Whether the whole generation string is in the list.
bool generation_listed(const settings::Setting& list, std::string_view generation);

}  // namespace irvos::core
