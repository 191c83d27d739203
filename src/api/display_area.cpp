// The display area: read from and written to the tracker, and computed from a display's size and
// the tracker's geometry mounting; the mounting itself.
#include <cmath>
#include <cstring>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_config.h"

using irvos::api::fail;
using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kConfigSource;
using irvos::api::locked;
using irvos::api::refusal;

namespace {

// Guards against the two area types drifting apart in size. The corners are still copied field by
// field, so the order of the fields may differ.
static_assert(sizeof(irvos_display_area_t) == sizeof(tracker_display_area_t));

// Pi divided by 180.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Taking the arrays by reference keeps their length in the type, so each sizeof is the full three
// floats and an array of another length does not compile. As plain pointers, sizeof would give the
// pointer's size.
void copy_area(const float (&top_left)[3], const float (&top_right)[3], const float (&bottom_left)[3],
               float (&to_top_left)[3], float (&to_top_right)[3], float (&to_bottom_left)[3]) {
    std::memcpy(to_top_left, top_left, sizeof to_top_left);
    std::memcpy(to_top_right, top_right, sizeof to_top_right);
    std::memcpy(to_bottom_left, bottom_left, sizeof to_bottom_left);
}

// One display corner moved into the tracker's coordinate system: relative to the mounting's
// external offset and the horizontal offset, tilted about the x axis, then moved by the
// internal offset.
void mount_corner(float x, float y, const irvos_geometry_mounting_t& mounting, float offset_mm, float sine,
                  float cosine, float (&out)[3]) {
    // With an angle of 30 degrees, y = 300, an external z of 10 and all other offsets 0, moved_z
    // is -10. The result is y = 300 * 0.866 + 10 * 0.5 = 264.8 and z = 300 * 0.5 - 10 * 0.866 =
    // 141.3. A positive angle therefore moves the top edge towards positive z.
    const float* external = mounting.external_offset_mm_xyz;
    const float* internal = mounting.internal_offset_mm_xyz;
    const float moved_x = x - external[0] - offset_mm;
    const float moved_y = y - external[1];
    const float moved_z = 0.0f - external[2];
    // The tilt is about the x axis, so x is only shifted. The internal offset is added after the
    // rotation and is not tilted itself; adding it earlier would give a different position at any
    // angle other than 0.
    out[0] = moved_x + internal[0];
    out[1] = moved_y * cosine - moved_z * sine + internal[1];
    out[2] = moved_y * sine + moved_z * cosine + internal[2];
}

}  // namespace

extern "C" irvos_error_t irvos_get_display_area(irvos_device_t* device, irvos_display_area_t* display_area) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, display_area); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return locked(device, here, [&] {
        // The answer goes into a local area first, so a failed read leaves the caller's area as it
        // was.
        tracker_display_area_t area{};
        const irvos_error_t read = from_tracker(tracker_get_display_area(device->tracker, &area));
        if (read != IRVOS_ERROR_NO_ERROR) return read;
        copy_area(area.top_left_mm_xyz, area.top_right_mm_xyz, area.bottom_left_mm_xyz, display_area->top_left_mm_xyz,
                  display_area->top_right_mm_xyz, display_area->bottom_left_mm_xyz);
        return IRVOS_ERROR_NO_ERROR;
    });
}

extern "C" irvos_error_t irvos_set_display_area(irvos_device_t* device, const irvos_display_area_t* display_area) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, display_area); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    // The three corners are sent to the tracker together in one call, after the whole area has
    // been copied.
    return locked(device, here, [&] {
        tracker_display_area_t area{};
        copy_area(display_area->top_left_mm_xyz, display_area->top_right_mm_xyz, display_area->bottom_left_mm_xyz,
                  area.top_left_mm_xyz, area.top_right_mm_xyz, area.bottom_left_mm_xyz);
        return from_tracker(tracker_set_display_area(device->tracker, &area));
    });
}

// Pure arithmetic on the arguments: no device is involved, so no device lock is taken and nothing
// is sent to the tracker. The result can be passed to irvos_set_display_area. Of the mounting,
// only the angle and the two offsets are used.
extern "C" irvos_error_t irvos_calculate_display_area_basic(irvos_api_t* api, float width_mm, float height_mm,
                                                            float offset_mm, const irvos_geometry_mounting_t* mounting,
                                                            irvos_display_area_t* display_area) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (mounting == nullptr || display_area == nullptr) return fail(api, here, IRVOS_ERROR_INVALID_PARAMETER);
    // The angle is worked out in double precision and narrowed once. All three corners share the
    // same sine and cosine, which keeps them in one tilted plane.
    const double angle = static_cast<double>(mounting->angle_deg) * kRadiansPerDegree;
    const auto sine = static_cast<float>(std::sin(angle));
    const auto cosine = static_cast<float>(std::cos(angle));
    // The display in its own plane: x across with 0 at its centre, y up from its bottom edge.
    mount_corner(width_mm * -0.5f, height_mm, *mounting, offset_mm, sine, cosine, display_area->top_left_mm_xyz);
    // For a display 500 wide and 300 high with an offset of 20, no tilt and no mounting offsets,
    // the top corners lie at x = -270 and x = 230 with y = 300, and the bottom left corner at x =
    // -270, y = 0. A positive offset thus moves the display towards negative x.
    mount_corner(width_mm * 0.5f, height_mm, *mounting, offset_mm, sine, cosine, display_area->top_right_mm_xyz);
    // The fourth corner is not stored; for a rectangle it follows as top right plus bottom left
    // minus top left.
    mount_corner(width_mm * -0.5f, 0.0f, *mounting, offset_mm, sine, cosine, display_area->bottom_left_mm_xyz);
    return IRVOS_ERROR_NO_ERROR;
}

extern "C" irvos_error_t irvos_get_geometry_mounting(irvos_device_t* device, irvos_geometry_mounting_t* mounting) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, mounting); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        tracker_geometry_mounting_t read{};
        const irvos_error_t result = from_tracker(tracker_get_geometry_mounting(device->tracker, &read));
        // Returning here, before the first assignment, keeps the caller's mounting unchanged when
        // the read fails.
        if (result != IRVOS_ERROR_NO_ERROR) return result;
        mounting->guides = read.guides;
        mounting->width_mm = read.width_mm;
        mounting->angle_deg = read.angle_deg;
        std::memcpy(mounting->external_offset_mm_xyz, read.external_offset_mm_xyz, sizeof read.external_offset_mm_xyz);
        std::memcpy(mounting->internal_offset_mm_xyz, read.internal_offset_mm_xyz, sizeof read.internal_offset_mm_xyz);
        return IRVOS_ERROR_NO_ERROR;
    });
}
