/*
 * Tells from a tracker's serial number whether it belongs to a group that needs special handling.
 */
#include "research/internal/research_settings.h"

#include <string>

namespace irvos::research {

bool is_head_mounted_serial(std::string_view serial_number) {
    return serial_number.starts_with(kHeadMountedSerialPrefix);
}

bool is_frequency_notification_model(std::string_view serial_number) {
    const std::string code = settings::value(kFrequencyNotificationModel);
    // Compares the first five characters for equality. An empty setting switches the rule off; it
    // matches no tracker.
    return !code.empty() && serial_number.size() >= code.size() && serial_number.substr(0, 5) == code;
}

bool is_diagnostics_gaze_model(std::string_view serial_number) {
    const std::string code = settings::value(kDiagnosticsGazeModel);
    return !code.empty() && serial_number.starts_with(code);
}

}  // namespace irvos::research
