// Settings of the research library (docs/settings.md). A model code is the first five characters
// of a tracker's serial number.
#pragma once

#include <string_view>

#include "platform/settings/settings.h"

namespace irvos::research {

// The tracker model that does not announce a change of its gaze output frequency itself: the
// library raises the notification after a write.
inline constexpr settings::Setting kFrequencyNotificationModel{
    "frequency_notification_model", "IRVOS_RESEARCH_FREQUENCY_NOTIFICATION_MODEL", "MRV41",
    "Model code whose gaze output frequency changes the library announces itself."};

// The tracker model whose diagnostics data is read with a gaze subscription held open.
inline constexpr settings::Setting kDiagnosticsGazeModel{
    "diagnostics_gaze_model", "IRVOS_RESEARCH_DIAGNOSTICS_GAZE_MODEL", "MRV44",
    "Model code whose diagnostics data the library reads while subscribed to its gaze data."};

// Head-mounted trackers: serial numbers with this beginning.
inline constexpr std::string_view kHeadMountedSerialPrefix = "VR";

bool is_head_mounted_serial(std::string_view serial_number);
bool is_frequency_notification_model(std::string_view serial_number);
bool is_diagnostics_gaze_model(std::string_view serial_number);

}  // namespace irvos::research
