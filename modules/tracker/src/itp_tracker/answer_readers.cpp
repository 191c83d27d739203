// Answers that many operations read the same way: one u32, one text, a list of names, or one
// blob for a receiver.
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

using irvos::tracker::kRequestTimeoutUs;

// Sends a request that carries no values of its own and reads one number back. The caller picks
// the timeout here, while the text and name readers use the fixed kRequestTimeoutUs.
tracker_error_t tracker_itp_t::query_u32(AnswerBuilder builder, uint32_t* out, int64_t timeout_us) {
    const auto build = irvos::tracker::bare_request(builder);
    const auto read = [this, out](const itp_package_t& answer) {
        // Checked before the value is touched, so an answer of another type leaves *out as it was.
        if (validate_package(&answer, ITP_VALUE_TYPE_U32) != 0) return TRACKER_ERROR_INTERNAL;
        *out = answer.values[0].data.u32;
        return TRACKER_ERROR_NO_ERROR;
    };
    return run_request(timeout_us, build, read);
}

tracker_error_t tracker_itp_t::query_text(AnswerBuilder builder, char (*out)[64]) {
    const auto build = irvos::tracker::bare_request(builder);
    const auto read = [this, out](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_STRING) != 0) return TRACKER_ERROR_INTERNAL;
        // A text of 70 characters is cut to its first 63 plus the terminator; a null text becomes
        // an empty one.
        irvos::tracker::copy_text(*out, answer.values[0].data.string);
        return TRACKER_ERROR_NO_ERROR;
    };
    return run_request(kRequestTimeoutUs, build, read);
}

tracker_error_t tracker_itp_t::list_names(AnswerBuilder builder, tracker_name_receiver_t receiver, void* user_data) {
    const auto build = irvos::tracker::bare_request(builder);
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_STRING_ARRAY) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& names = answer.values[0].data.string_array;
        // Without a receiver the request is still sent and its answer checked; only the names are
        // dropped.
        if (receiver != nullptr) {
            // The receiver runs inside the request, once per name in answer order, and gets the
            // answer's own pointers, not copies.
            for (uint32_t i = 0; i < names.count; ++i) receiver(names.values[i], user_data);
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return run_request(kRequestTimeoutUs, build, read);
}

// Serves both directions in calibration: eyes about to be sent and eyes read from an answer. Any
// value other than left or right becomes both.
tracker_enabled_eye_t tracker_itp_t::enabled_eye_from(uint32_t value) {
    if (value == TRACKER_ENABLED_EYE_LEFT || value == TRACKER_ENABLED_EYE_RIGHT) return value;
    return TRACKER_ENABLED_EYE_BOTH;
}

// The receiver must not be null; calibration_retrieve refuses that before sending.
tracker_error_t tracker_itp_t::hand_blob(const itp_package_t& answer, tracker_blob_receiver_t receiver,
                                         void* user_data) {
    if (validate_package(&answer, ITP_VALUE_TYPE_BLOB) != 0) return TRACKER_ERROR_INTERNAL;
    const auto& blob = answer.values[0].data.blob;
    // An empty blob is still handed over, with size 0.
    receiver(blob.data, static_cast<size_t>(blob.size), user_data);
    return TRACKER_ERROR_NO_ERROR;
}
