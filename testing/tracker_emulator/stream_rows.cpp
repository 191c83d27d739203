// Stream rows: the columns of each stream, filled from the gaze script and the tracker state.
#include "testing/tracker_emulator/internal/stream_rows.h"

#include <tuple>

#include "modules/tracker/src/itp/eqp.h"
#include "testing/tracker_emulator/internal/field_writer.h"
#include "testing/tracker_emulator/internal/stream_catalog.h"

namespace irvos::testing {
namespace {

// Builds one stream row as a complete packet: a builder announces its column count with row(),
// writes each column as an id followed by its value, and passes the fields here for framing.
// build_stream_row() chooses the builder by stream id, while build_negative_row() makes odd rows
// for testing decoders, partly with the same builders. Nothing is kept between calls, so a row
// depends only on its arguments. Column ids, types and counts have to match the stream catalog,
// except where a negative row departs from it on purpose.
std::vector<uint8_t> stream_packet(uint32_t xds_id, const FieldWriter& fields) {
    return frame_packet(EQP_TYPE_STREAM, 0, xds_id, 0, fields.bytes());
}

// The eye's gaze point in millimetres on the display area, at normalized (x, y).
Point3 on_display(const DisplayArea& a, double x, double y) {
    // Starts at the top left corner and goes x along the top edge and y down the left edge. With
    // corners at x -200 and 200, and y 300 at the top and 0 at the bottom, (0.5, 0.5) gives (0,
    // 150). Values outside 0 to 1 land beyond the area.
    return Point3{a.top_left.x + x * (a.top_right.x - a.top_left.x) + y * (a.bottom_left.x - a.top_left.x),
                  a.top_left.y + x * (a.top_right.y - a.top_left.y) + y * (a.bottom_left.y - a.top_left.y),
                  a.top_left.z + x * (a.top_right.z - a.top_left.z) + y * (a.bottom_left.z - a.top_left.z)};
}

// Codes 0 and 1 count as valid, 2 and above as invalid.
bool valid(const EyeSample& eye) { return eye.validity < 2; }

// Columns 2 to 7 (left eye) or 8 to 13 (right eye). An invalid eye reports zeros.
void eye_columns(FieldWriter& f, uint32_t first_column, const EyeSample& eye, const Point3& head, const DisplayArea& area,
                 double side, bool pupil_as_u32) {
    const bool ok = valid(eye);
    const double x = ok ? eye.x : 0.0;
    const double y = ok ? eye.y : 0.0;
    f.column(first_column);
    // side is -1 for the left eye and 1 for the right, which mirrors the x offset: the left origin
    // is at -30, the right at 30.
    f.point3d(ok ? Point3{30.0 * side, 5.0, 600.0} : Point3{});
    f.column(first_column + 1);
    f.point3d(ok ? Point3{head.x + 0.05 * side, head.y, head.z} : Point3{});
    f.column(first_column + 2);
    // Zeroed x and y are not enough here: on_display() would turn them into the top left corner.
    f.point3d(ok ? on_display(area, x, y) : Point3{});
    f.column(first_column + 3);
    f.point2d(x, y);
    f.column(first_column + 4);
    // The catalog declares this column as fixed16x16, so a u32 is the intended type error of
    // kWrongColumnType.
    if (pupil_as_u32) {
        f.u32(3);
    } else {
        f.f16(ok ? 3.5f : 0.0f);
    }
    f.column(first_column + 5);
    // Sent unchanged for an invalid eye too: this is how a reader tells its zeros from a real gaze
    // at (0, 0).
    f.u32(eye.validity);
}

std::vector<uint8_t> gaze_row(const RowInputs& in, bool pupil_as_u32) {
    FieldWriter f(2048);
    // One timestamp, six columns for each eye and two combined columns make 15.
    f.row(15);
    f.column(1);
    f.s64(in.time_us);
    eye_columns(f, 2, in.gaze.left, in.head, in.display_area, -1.0, pupil_as_u32);
    // The right eye keeps the proper pupil type, so a wrong-type row has exactly one bad column.
    eye_columns(f, 8, in.gaze.right, in.head, in.display_area, 1.0, false);
    const bool left = valid(in.gaze.left);
    const bool right = valid(in.gaze.right);
    double x = 0;
    double y = 0;
    // Two valid eyes are averaged, so x of 0.4 and 0.6 gives 0.5. A single valid eye is taken
    // alone, and with none the point stays (0, 0) with validity 0.
    if (left && right) {
        x = (in.gaze.left.x + in.gaze.right.x) / 2.0;
        y = (in.gaze.left.y + in.gaze.right.y) / 2.0;
    } else if (left || right) {
        const EyeSample& eye = left ? in.gaze.left : in.gaze.right;
        x = eye.x;
        y = eye.y;
    }
    f.column(27);
    f.u32(left || right ? 1 : 0);
    f.column(28);
    f.point2d(x, y);
    return stream_packet(kXdsGaze, f);
}

std::vector<uint8_t> pixels_of(const ImageSpec& image) {
    // Pixels supplied by the caller are used as they are, whatever width and height say.
    if (!image.pixels.empty()) {
        return image.pixels;
    }
    // Rounds up to whole bytes: 8 bits take 1 byte, 10 bits take 2.
    const size_t bytes_per_pixel = (image.bits_per_pixel + 7) / 8;
    // The cast comes first so that the product is computed in size_t.
    std::vector<uint8_t> ramp(static_cast<size_t>(image.width) * image.height * bytes_per_pixel);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // A period of 251 does not line up with common widths: in a 256-byte row the next one
        // starts at 5, so a shifted or swapped row shows.
        ramp[i] = static_cast<uint8_t>(i % 251);
    }
    return ramp;
}

// Image and clean-IR rows: time stamp, bits per pixel, width, height, pixels (and the clean-IR
// marker column).
std::vector<uint8_t> image_row(uint32_t xds_id, const RowInputs& in, bool empty_pixels) {
    // in.image must be set for the image streams; it is not checked here.
    const ImageSpec& image = *in.image;
    // An empty blob leaves the width, height and bits per pixel below as declared.
    const std::vector<uint8_t> pixels = empty_pixels ? std::vector<uint8_t>{} : pixels_of(image);
    const bool clean_ir = xds_id == kXdsCleanIr;
    FieldWriter f(pixels.size() + 512);
    f.row(clean_ir ? 6 : 5);
    f.column(1);
    f.s64(in.time_us);
    f.column(2);
    f.u32(image.bits_per_pixel);
    f.column(3);
    f.u32(image.width);
    f.column(4);
    f.u32(image.height);
    f.column(5);
    f.blob(pixels);
    if (clean_ir) {
        f.column(6);
        f.u32(1);
    }
    return stream_packet(xds_id, f);
}

std::vector<uint8_t> presence_row(const RowInputs& in) {
    FieldWriter f;
    f.row(2);
    f.column(1);
    f.s64(in.time_us);
    f.column(2);
    f.s32(in.presence_status);
    return stream_packet(kXdsPresence, f);
}

std::vector<uint8_t> wearable_row(const RowInputs& in) {
    FieldWriter f(2048);
    f.row(17);
    f.column(1);
    f.s64(in.time_us);
    // Without wearable values the row carries the defaults of WearableValues.
    const WearableValues values = in.wearable != nullptr ? *in.wearable : WearableValues{};
    // One pass per eye, with first as the base id: for the right eye first + 4 is 12, its value a.
    // side mirrors the x coordinates.
    for (const auto& [first, side, value_1, value_2] : {std::tuple{2u, -1.0f, values.left_1, values.left_2},
                                                        std::tuple{8u, 1.0f, values.right_1, values.right_2}}) {
        f.column(first);
        f.point3d_f(30.0f * side, 5.0f, 40.0f);  // point a
        f.column(first + 1);
        f.u32(1);
        f.column(first + 2);
        f.point3d_f(0.1f * side, 0.0f, 1.0f);  // point b
        f.column(first + 3);
        f.u32(1);
        f.column(first + 4);
        f.f16(value_1);
        f.column(first + 5);
        f.f16(value_2);
    }
    f.column(14);
    f.u32(0);
    f.column(15);
    f.u32(0);
    f.column(16);
    // Taken straight from the script, without the validity test that gaze_row() applies.
    f.point2d(in.gaze.left.x, in.gaze.left.y);
    f.column(17);
    f.point2d(in.gaze.right.x, in.gaze.right.y);
    return stream_packet(kXdsWearable, f);
}

std::vector<uint8_t> diagnostics_image_row(const RowInputs& in) {
    // Needs in.image, like image_row().
    const ImageSpec& image = *in.image;
    const std::vector<uint8_t> pixels = pixels_of(image);
    FieldWriter f(pixels.size() + 512);
    f.row(7);
    f.column(1);
    f.s64(in.time_us);
    // Bits per pixel, width, height, image type, camera: the order in which clients read the
    // diagnostics header; the camera column carries the frame index so frames differ.
    for (const auto& [column, value] : {std::pair{2u, image.bits_per_pixel}, std::pair{3u, image.width},
                                        std::pair{4u, image.height}, std::pair{5u, 0u},
                                        std::pair{6u, static_cast<uint32_t>(in.index)}}) {
        f.column(column);
        f.u32(value);
    }
    f.column(7);
    f.blob(pixels);
    return stream_packet(kXdsDiagnosticsImage, f);
}

std::vector<uint8_t> syncport_row(const RowInputs& in) {
    FieldWriter f;
    f.row(3);
    f.column(1);
    f.s64(in.time_us);
    f.column(2);
    f.u32(1);
    f.column(3);
    // The lowest bit of the index makes the value alternate: 0 for even rows, 1 for odd ones.
    f.u32(static_cast<uint32_t>(in.index & 1));
    return stream_packet(kXdsDigitalSyncport, f);
}

std::vector<uint8_t> custom_row(const RowInputs& in) {
    // in.custom_data must be set. The row has no time column, so in.time_us goes unused.
    FieldWriter f(in.custom_data->size() + 256);
    f.row(1);
    f.column(1);
    f.blob(*in.custom_data);
    return stream_packet(kXdsCustom, f);
}

}  // namespace

std::vector<uint8_t> build_stream_row(uint32_t xds_id, const RowInputs& in) {
    switch (xds_id) {
        case kXdsGaze:
            return gaze_row(in, false);
        case kXdsImage:
        case kXdsCleanIr:
            return image_row(xds_id, in, false);
        case kXdsPresence:
            return presence_row(in);
        case kXdsWearable:
            return wearable_row(in);
        case kXdsDiagnosticsImage:
            return diagnostics_image_row(in);
        case kXdsDigitalSyncport:
            return syncport_row(in);
        case kXdsCustom:
            return custom_row(in);
        default:
            // An unknown id gives an empty vector instead of a packet, so callers have to allow
            // for that.
            return {};
    }
}

std::vector<uint8_t> build_negative_row(NegativeRow kind, const RowInputs& in) {
    switch (kind) {
        // A well-formed row holding just a timestamp, under an id that build_stream_row() has no
        // case for.
        case NegativeRow::kStream1283: {
            FieldWriter f;
            f.row(1);
            f.column(1);
            f.s64(in.time_us);
            return stream_packet(kXds1283, f);
        }
        case NegativeRow::kWrongColumnType:
            return gaze_row(in, true);
        case NegativeRow::kTooManyColumns: {
            // Column ids the gaze decoder passes over, so only their number matters.
            FieldWriter f(4096);
            // The timestamp and the 35 ids from 200 to 234 make 36, so the announced count is
            // true.
            f.row(36);
            f.column(1);
            f.s64(in.time_us);
            for (uint32_t id = 200; id < 235; ++id) {
                f.column(id);
                f.u32(id);
            }
            return stream_packet(kXdsGaze, f);
        }
        case NegativeRow::kZeroSizedImage:
            return image_row(kXdsImage, in, true);
    }
    // Reached only if kind holds a value outside the cases above.
    return {};
}

}  // namespace irvos::testing
