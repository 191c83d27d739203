// Power saving (3000, 3010), remote wake (3040, 3050), and pausing and resuming the tracker
// (3100 with 1 or 0). These are the tracker's states; a failed request is logged under the
// operation's name.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::kRequestTimeoutUs;

// The gates differ, so at protocol 0x10003 power saving and remote wake are sent while pause and
// resume still answer TRACKER_ERROR_NOT_SUPPORTED.
constexpr uint32_t kPowerProtocol = 0x10003;
constexpr uint32_t kPauseProtocol = 0x10004;

}  // namespace

// Common path of the four commands that carry no argument: bare_request turns the builder into the
// callable that run_request expects. The function name serves the log only, and a refusal by the
// gate is not logged.
tracker_error_t tracker_itp_t::switch_state(uint32_t gate, CommandBuilder builder, const char* function) {
    if (below(gate)) return TRACKER_ERROR_NOT_SUPPORTED;
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, irvos::tracker::bare_request(builder)), function);
}

tracker_error_t tracker_itp_t::power_save_activate() {
    return switch_state(kPowerProtocol, itp_power_save_activate, "power_save_activate");
}
tracker_error_t tracker_itp_t::power_save_deactivate() {
    return switch_state(kPowerProtocol, itp_power_save_deactivate, "power_save_deactivate");
}
tracker_error_t tracker_itp_t::remote_wake_activate() {
    return switch_state(kPowerProtocol, itp_remote_wake_activate, "remote_wake_activate");
}
tracker_error_t tracker_itp_t::remote_wake_deactivate() {
    return switch_state(kPowerProtocol, itp_remote_wake_deactivate, "remote_wake_deactivate");
}

// This does not go through switch_state because the request carries a number. The number is not
// checked here; the two callers below pass 1 and 0.
tracker_error_t tracker_itp_t::set_pause_state(uint32_t paused, const char* function) {
    if (below(kPauseProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs,
                                       [paused](uint32_t id, uint8_t* buffer, uint32_t capacity) {
                                           return itp_set_tracker_pause_state(id, paused, buffer, capacity);
                                       }),
                           function);
}

// The same numbers come back in the pause notification, where 1 is reported as paused and 0 as
// resumed.
tracker_error_t tracker_itp_t::pause_device() { return set_pause_state(1, "pause_device"); }
tracker_error_t tracker_itp_t::resume_device() { return set_pause_state(0, "resume_device"); }
