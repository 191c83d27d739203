// The view matrix that turns tracker coordinates (millimetres) into display-centred ones, and
// the display's tilt, both derived from the tracker's display area.
#pragma once

#include "modules/tracker/tracker.h"

// Row-major, applied to column vectors [x, y, z, 1]: the point is rotated about the x axis by
// the display's tilt, then moved so that the display centre is the origin.
void create_view_matrix_and_tilting_angle(const tracker_display_area_t* area, float matrix[4][4], float* tilt);
// Applies `matrix` to `in` with the perspective division.
void transform_position(const float matrix[4][4], const float in[3], float out[3]);
