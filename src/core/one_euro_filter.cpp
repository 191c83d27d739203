// The one-euro filter, step by step as published.
#include "src/core/one_euro_filter.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

extern "C" float one_euro_filter_at_time(one_euro_filter_t* filter, float value, double time_s) {
    // The first sample has no predecessor, so the rate is left alone. Afterwards stamps of 10.00 s
    // and 10.02 s give 50 Hz.
    if (filter->last_time_s != 0.0 && time_s > filter->last_time_s) {
        filter->current_frequency = 1.0f / static_cast<float>(time_s - filter->last_time_s);
    }
    filter->last_time_s = time_s;
    return one_euro_filter(filter, value);
}

extern "C" float one_euro_filter(one_euro_filter_t* filter, float value) {
    // Without time stamps last_time_s stays 0, and the current rate follows the configured one,
    // even when that is changed between samples.
    if (filter->last_time_s == 0.0 && filter->current_frequency != filter->frequency) {
        filter->current_frequency = filter->frequency;
    }
    // Speed in units per second, taken from the raw previous input; it must be computed before the
    // value's low-pass step below overwrites last_input.
    const float dx =
        filter->value.initialised != 0 ? (value - filter->value.last_input) * filter->current_frequency : 0.0f;
    const float edx =
        one_euro_low_pass_filter(&filter->derivative, dx, one_euro_alpha_filter(filter, filter->derivative_cutoff));
    const float cutoff = filter->minimum_cutoff + filter->beta * std::fabs(edx);
    return one_euro_low_pass_filter(&filter->value, value, one_euro_alpha_filter(filter, cutoff));
}

// With a cutoff of 1 Hz at 60 Hz, tau is about 0.159 s and te 0.0167 s, so alpha is about 0.095. A
// higher cutoff moves alpha towards 1, which means less smoothing. Cutoff and current rate must be
// positive.
extern "C" float one_euro_alpha_filter(const one_euro_filter_t* filter, float cutoff) {
    const float tau = 1.0f / static_cast<float>(kTwoPi * static_cast<double>(cutoff));
    const float te = 1.0f / filter->current_frequency;
    return 1.0f / (1.0f + tau / te);
}

extern "C" float one_euro_low_pass_filter(one_euro_low_pass_filter_t* state, float value, float alpha) {
    // Seeding the last output with the first value makes the first result equal that value,
    // whatever alpha is.
    if (state->initialised == 0) {
        state->initialised = 1;
        state->last_output = value;
    }
    const float result = alpha * value + (1.0f - alpha) * state->last_output;
    state->last_input = value;
    state->last_output = result;
    return result;
}
