// Diagnostics: the tracker dumps its images (1500) or hands over diagnostic data (1510). Both
// may take the tracker long, but not forever: a tracker that stays connected and never answers
// would otherwise hold the tracker lock, and every other request with it, for good. The wait is
// bounded by the diagnostics_answer_ms setting.
#include <charconv>
#include <string>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"
#include "modules/tracker/src/itp_tracker/tracker_settings.h"

int64_t tracker_itp_t::diagnostics_timeout_us() {
    const std::string text = irvos::settings::value(irvos::tracker::kDiagnosticsAnswerLimit);
    constexpr int64_t kDefaultMs = 120'000;  // kDiagnosticsAnswerLimit's default
    constexpr int64_t kLongestMs = 86'400'000;
    int64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms <= 0 || ms > kLongestMs) ms = kDefaultMs;
    return ms * 1000;
}

// The lock is taken before the request waiter is woken: while another thread waits with the
// lock, this request waits until that wait ends by itself.
tracker_error_t tracker_itp_t::diagnostics_dump_images(int first, int second) {
    const auto build = [first, second](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_diagnostics_dump_images(id, static_cast<uint32_t>(first), static_cast<uint32_t>(second), buffer,
                                           capacity);
    };
    return TRACKER_ITP_LOG(run_request_lock_first(diagnostics_timeout_us(), build), "diagnostics_dump_images");
}

tracker_error_t tracker_itp_t::diagnostics_get_data(int kind, tracker_blob_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "diagnostics_get_data");
    const auto build = [kind](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_diagnostics_get_diag(id, static_cast<uint32_t>(kind), buffer, capacity, nullptr);
    };
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        return hand_blob(answer, receiver, user_data);
    };
    return TRACKER_ITP_LOG(run_request(diagnostics_timeout_us(), build, read), "diagnostics_get_data");
}
