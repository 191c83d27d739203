// The head-pose wrapper over the face tracker: one process-wide face tracker, initialised from the
// "model" folder beside the program that loaded the module, turning one 8-bit infrared image into
// a head position (millimetres, the tracker's axes, shifted by the camera's x offset) and a head
// rotation (radians). Every use of the face tracker is serialised by one process-wide lock, so
// the head-pose threads of several trackers take turns on its one tracking state.
#pragma once

#include <cstdint>

namespace irvos::platmod {

enum kelpa_error_t : uint32_t {
    KELPA_ERROR_NO_ERROR = 0,
    KELPA_ERROR_INTERNAL = 2,
};

// Receives the wrapper's lines, already formatted.
typedef void (*kelpa_log_func_t)(void* context, const char* text);

struct kelpa_log_t {
    kelpa_log_func_t function;
    void* context;
};

struct kelpa_image_t {
    uint32_t width;
    uint32_t height;
    const uint8_t* pixels;  // width * height bytes, row by row
};

// Loads the face tracker's model; KELPA_ERROR_INTERNAL (with a line to `log`) when it cannot.
kelpa_error_t kelpa_initialize(kelpa_log_t log);
// The face tracker keeps its state until the process ends.
kelpa_error_t kelpa_terminate();
// One head-pose estimate. KELPA_ERROR_NO_ERROR with both outputs written when a face is tracked;
// KELPA_ERROR_INTERNAL (outputs untouched) otherwise.
kelpa_error_t kelpa_headpose(const kelpa_image_t& image, uint32_t camera_x_offset_mm, float position_mm[3],
                             float rotation_rad[3]);
// Hands a line of the wrapper to the module (the context) at error level.
void kelpa_log_func(void* module, const char* text);

}  // namespace irvos::platmod
