// Where the tracker sits and what it sees: the track box (1400), the display area (1430, 1440,
// 1460), the lens configuration (1470, 1480, 1485) and the geometry mounting (2110). Points
// travel as the wire's numbers and are kept as floats, without any other conversion.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::kRequestTimeoutUs;
using irvos::tracker::put;

// Moves the tracker's geometry between the wire and the caller's structs. The getters send a bare
// request, let validate_package check the types of the answer's values, and then copy them by
// position, so an answer that fails the check leaves the struct untouched. The setters give the
// struct's points straight to a builder. Operations tied to a protocol version test it before the
// pointer, so an older tracker gives TRACKER_ERROR_NOT_SUPPORTED even when the pointer is null.
constexpr uint32_t kDisplayAreaWritableProtocol = 0x10001;
constexpr uint32_t kGeometryMountingProtocol = 0x10002;
// Reading, writing and the writable query for the lenses share this limit, so they are supported
// or refused together.
constexpr uint32_t kLensProtocol = 0x10004;

}  // namespace

tracker_error_t tracker_itp_t::get_track_box(tracker_track_box_t* track_box) {
    if (track_box == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_track_box");
    const auto build = irvos::tracker::bare_request(itp_info_get_head_movement_box);
    const auto read = [this, track_box](const itp_package_t& answer) {
        constexpr itp_value_type_t P = ITP_VALUE_TYPE_POINT3D;
        // One point is expected for each corner. The number of types listed must agree with the
        // loop's bound of 8, because the loop indexes the values with no other check.
        if (validate_package(&answer, P, P, P, P, P, P, P, P) != 0) return TRACKER_ERROR_INTERNAL;
        // Corners keep the wire's order: value 0 goes to corners[0] and value 7 to corners[7].
        for (uint32_t i = 0; i < 8; ++i) put(track_box->corners[i], answer.values[i]);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_track_box");
}

tracker_error_t tracker_itp_t::get_display_area(tracker_display_area_t* display_area) {
    if (display_area == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_display_area");
    const auto build = irvos::tracker::bare_request(itp_xconfig_get);
    const auto read = [this, display_area](const itp_package_t& answer) {
        constexpr itp_value_type_t P = ITP_VALUE_TYPE_POINT3D;
        if (validate_package(&answer, P, P, P) != 0) return TRACKER_ERROR_INTERNAL;
        // Three corners arrive, in the same order in which set_display_area passes them to its
        // builder. The types are all alike, so the check above would not notice two of them being
        // mixed up.
        put(display_area->top_left_mm_xyz, answer.values[0]);
        put(display_area->top_right_mm_xyz, answer.values[1]);
        put(display_area->bottom_left_mm_xyz, answer.values[2]);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_display_area");
}

tracker_error_t tracker_itp_t::set_display_area(const tracker_display_area_t* display_area) {
    if (display_area == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "set_display_area");
    // Only the pointer is captured and the corners are read when the builder runs, so the caller
    // must keep the struct alive and unchanged during the call.
    return run_request(kRequestTimeoutUs, [display_area](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_xconfig_set(id, display_area->top_left_mm_xyz, display_area->top_right_mm_xyz,
                               display_area->bottom_left_mm_xyz, buffer, capacity);
    });
}

tracker_error_t tracker_itp_t::display_area_writable(uint32_t* writable) {
    if (below(kDisplayAreaWritableProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (writable == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "display_area_writable");
    return TRACKER_ITP_LOG(query_u32(itp_info_xconfig_get_writable, writable, kRequestTimeoutUs),
                           "display_area_writable");
}

tracker_error_t tracker_itp_t::get_lens_configuration(tracker_lens_configuration_t* configuration) {
    if (below(kLensProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (configuration == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_lens_configuration");
    const auto build = irvos::tracker::bare_request(itp_lens_configuration_get);
    const auto read = [this, configuration](const itp_package_t& answer) {
        // The answer is the point of lens 1 followed by that of lens 2; set_lens_configuration
        // hands them over in the same order.
        if (validate_package(&answer, ITP_VALUE_TYPE_POINT3D, ITP_VALUE_TYPE_POINT3D) != 0) {
            return TRACKER_ERROR_INTERNAL;
        }
        put(configuration->lens_1_xyz, answer.values[0]);
        put(configuration->lens_2_xyz, answer.values[1]);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_lens_configuration");
}

tracker_error_t tracker_itp_t::set_lens_configuration(const tracker_lens_configuration_t* configuration) {
    if (below(kLensProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (configuration == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "set_lens_configuration");
    // As in set_display_area, the struct is read through the captured pointer, not copied
    // beforehand.
    return run_request(kRequestTimeoutUs, [configuration](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_lens_configuration_set(id, configuration->lens_1_xyz, configuration->lens_2_xyz, buffer,
                                          capacity);
    });
}

tracker_error_t tracker_itp_t::lens_configuration_writable(uint32_t* writable) {
    if (below(kLensProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (writable == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "lens_configuration_writable");
    return TRACKER_ITP_LOG(query_u32(itp_info_lens_configuration_get_writable, writable, kRequestTimeoutUs),
                           "lens_configuration_writable");
}

tracker_error_t tracker_itp_t::get_geometry_mounting(tracker_geometry_mounting_t* mounting) {
    if (below(kGeometryMountingProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    if (mounting == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_geometry_mounting");
    const auto build = irvos::tracker::bare_request(itp_geometry_mounting_get);
    const auto read = [this, mounting](const itp_package_t& answer) {
        // This list mirrors the reads below by position: an unsigned number, two floats, two
        // points. Change the list and the indices together.
        if (validate_package(&answer, ITP_VALUE_TYPE_U32, ITP_VALUE_TYPE_FLOAT, ITP_VALUE_TYPE_FLOAT,
                             ITP_VALUE_TYPE_POINT3D, ITP_VALUE_TYPE_POINT3D) != 0) {
            return TRACKER_ERROR_INTERNAL;
        }
        // The number travels unsigned and is kept signed. The cast keeps the bits, so 2 stays 2
        // and 0xFFFFFFFF becomes -1.
        mounting->guides = static_cast<int32_t>(answer.values[0].data.u32);
        // Width and angle are both floats, so only their position tells them apart: value 1 is the
        // width and value 2 the angle.
        mounting->width_mm = answer.values[1].data.f;
        mounting->angle_deg = answer.values[2].data.f;
        // The external offset comes before the internal one. Both are points, so the type check
        // cannot catch a swap of these indices.
        put(mounting->external_offset_mm_xyz, answer.values[3]);
        put(mounting->internal_offset_mm_xyz, answer.values[4]);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "get_geometry_mounting");
}
