// The one-euro filter (Casiez, Roussel and Vogel): a low-pass filter whose cutoff rises with the
// signal's speed, so that a still gaze point is steady and a moving one follows without lag.
// The device smooths each eye's gaze point with it; the platform module uses the same functions.
#pragma once

#include <cstdint>

extern "C" {

typedef struct one_euro_low_pass_filter_t {
    float last_output;
    float last_input;
    uint8_t initialised;
} one_euro_low_pass_filter_t;

typedef struct one_euro_filter_t {
    float frequency;          // configured, Hz
    float minimum_cutoff;     // Hz
    float beta;
    float derivative_cutoff;  // Hz
    one_euro_low_pass_filter_t value;
    one_euro_low_pass_filter_t derivative;
    double last_time_s;       // 0: no sample yet
    float current_frequency;  // Hz, from the spacing of the samples
} one_euro_filter_t;

// Filters `value` taken at `time_s` seconds. The sample rate follows the time stamps; a time
// stamp that does not move forward keeps the rate it had, so repeated or backwards stamps
// cannot make it infinite or negative.
float one_euro_filter_at_time(one_euro_filter_t* filter, float value, double time_s);
// Filters `value` at the filter's current rate.
float one_euro_filter(one_euro_filter_t* filter, float value);
// Smoothing factor of a low-pass step with `cutoff` Hz at the current rate.
float one_euro_alpha_filter(const one_euro_filter_t* filter, float cutoff);
float one_euro_low_pass_filter(one_euro_low_pass_filter_t* state, float value, float alpha);

}  // extern "C"
