// The tracker's frequencies: the output frequency as a number (1610, 1620, 1630) and the
// frequency pairs (1650, 1660, 1670). The interface hands a pair as (first, second) with the
// first the gaze output frequency in whole hertz; the wire carries it the other way round.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

using irvos::tracker::kRequestTimeoutUs;

// A tracker that lists more than ten delivers its first ten (the parser keeps no more).
tracker_error_t tracker_itp_t::enumerate_output_frequencies(tracker_output_frequency_receiver_t receiver,
                                                            void* user_data) {
    if (receiver == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "enumerate_output_frequencies");
    }
    const auto build = irvos::tracker::bare_request(itp_framerate_enumerate);
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        // An answer of another type fails before the receiver is called, so the caller does not
        // see part of a list in that case.
        if (validate_package(&answer, ITP_VALUE_TYPE_FLOAT_ARRAY) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& frequencies = answer.values[0].data.float_array;
        // An empty list makes no calls and still succeeds. Nothing the receiver does is looked at,
        // so it cannot end the list early.
        for (uint32_t i = 0; i < frequencies.count; ++i) receiver(frequencies.values[i], user_data);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "enumerate_output_frequencies");
}

// No range is checked here, so it is left to the builder and the tracker to refuse a frequency.
tracker_error_t tracker_itp_t::set_output_frequency(float frequency) {
    return run_request(kRequestTimeoutUs, [frequency](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_framerate_set(id, frequency, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::get_output_frequency(float* frequency) {
    if (frequency == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_output_frequency");
    const auto build = irvos::tracker::bare_request(itp_framerate_get);
    const auto read = [this, frequency](const itp_package_t& answer) {
        // Checked before the output is written, so an answer of the wrong type leaves *frequency
        // unchanged.
        if (validate_package(&answer, ITP_VALUE_TYPE_FLOAT) != 0) return TRACKER_ERROR_INTERNAL;
        *frequency = answer.values[0].data.f;
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_output_frequency");
}

tracker_error_t tracker_itp_t::enumerate_frequencies(tracker_frequencies_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "enumerate_frequencies");
    const auto build = irvos::tracker::bare_request(itp_frequencies_enumerate);
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_U32_PAIR_LIST) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& pairs = answer.values[0].data.u32_pairs;
        // The members are swapped to give the interface's order: a wire item with first 120 and
        // second 60 reaches the receiver as (60, 120).
        for (uint32_t i = 0; i < pairs.count; ++i) receiver(pairs.items[i].second, pairs.items[i].first, user_data);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "enumerate_frequencies");
}

tracker_error_t tracker_itp_t::get_frequencies(uint32_t* first, uint32_t* second) {
    // Both pointers are required; there is no way to ask for only one of the two numbers.
    if (first == nullptr || second == nullptr) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "get_frequencies");
    }
    const auto build = irvos::tracker::bare_request(itp_frequencies_get);
    const auto read = [this, first, second](const itp_package_t& answer) {
        // Past this check both outputs are written, with the same swap as in
        // enumerate_frequencies: a wire pair of 120 and 60 gives *first = 60 and *second = 120. An
        // answer of the wrong type changes neither.
        if (validate_package(&answer, ITP_VALUE_TYPE_U32_PAIR) != 0) return TRACKER_ERROR_INTERNAL;
        *first = answer.values[0].data.u32_pair.second;
        *second = answer.values[0].data.u32_pair.first;
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_frequencies");
}

// The builder writes its second number first, which is the wire's order for (first, second).
tracker_error_t tracker_itp_t::set_frequencies(uint32_t first, uint32_t second) {
    return run_request(kRequestTimeoutUs, [first, second](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        // The arguments stay in interface order because the builder does the swap; swapping them
        // here too would send the pair reversed. For (60, 120) the wire carries 120 and then 60,
        // which get_frequencies reads back as (60, 120).
        return itp_frequencies_set(id, first, second, buffer, capacity);
    });
}
