// View matrix and tilt from the display's top-left, top-right and bottom-left corners.
#include "src/core/view_matrix.h"

#include <cmath>

void create_view_matrix_and_tilting_angle(const tracker_display_area_t* area, float matrix[4][4], float* tilt) {
    const float* tl = area->top_left_mm_xyz;
    const float* tr = area->top_right_mm_xyz;
    const float* bl = area->bottom_left_mm_xyz;
    // The angle of the left edge from the vertical: a top corner 100 mm higher and 100 mm further
    // along z than the bottom one gives 45 degrees, and a tilt of -45.
    const float a = std::atan2(tl[2] - bl[2], tl[1] - bl[1]);
    *tilt = -a;
    const float c = std::cos(a);
    const float s = std::sin(-a);
    // Top-right and bottom-left are opposite corners, so their mean is the display's centre.
    const float t[3] = {-(tr[0] + bl[0]) / 2.0f, -(tr[1] + bl[1]) / 2.0f, -(tr[2] + bl[2]) / 2.0f};
    const float rows[4][4] = {{1.0f, 0.0f, 0.0f, t[0]}, {0.0f, c, -s, t[1]}, {0.0f, s, c, t[2]}, {0.0f, 0.0f, 0.0f, 1.0f}};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) matrix[r][k] = rows[r][k];
    }
}

void transform_position(const float matrix[4][4], const float in[3], float out[3]) {
    const auto row = [&](int r) {
        return matrix[r][0] * in[0] + matrix[r][1] * in[1] + matrix[r][2] * in[2] + matrix[r][3];
    };
    const float w = row(3);
    // All three results are computed before the first write, so `out` may be the same array as
    // `in`.
    const float x = row(0) / w;
    const float y = row(1) / w;
    const float z = row(2) / w;
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
