// The streams and their columns.
#include "testing/tracker_emulator/internal/stream_catalog.h"

#include <array>

#include "modules/tracker/src/itp/field.h"

namespace irvos::testing {
namespace {

// The type byte of each column's field, as the codec writes it (a node starts with a prolog).
constexpr uint32_t kS32 = FIELD_TYPE_S32;
constexpr uint32_t kU32 = FIELD_TYPE_U32;
constexpr uint32_t kFixed16 = FIELD_TYPE_FIXED16X16;
// Shared by point2d, point3d and point3d_f; only the type name tells them apart.
constexpr uint32_t kNode = FIELD_TYPE_PROLOG;
constexpr uint32_t kS64 = FIELD_TYPE_S64;
constexpr uint32_t kBlob = FIELD_TYPE_BLOB;

// Must agree with gaze_row(), which writes six columns per eye from ids 2 and 8, then jumps to 27
// and 28. The ids are not array positions. An added column also needs the count passed to row(),
// now 15, to change.
constexpr std::array kGaze{
    ColumnInfo{1, "timestamp", "s64", kS64},
    ColumnInfo{2, "left_gaze_origin", "point3d", kNode},
    ColumnInfo{3, "left_eye_position_normalized", "point3d", kNode},
    ColumnInfo{4, "left_gaze_point", "point3d", kNode},
    ColumnInfo{5, "left_gaze_point_normalized", "point2d", kNode},
    ColumnInfo{6, "left_pupil_diameter", "fixed16x16", kFixed16},
    ColumnInfo{7, "left_validity", "u32", kU32},
    ColumnInfo{8, "right_gaze_origin", "point3d", kNode},
    ColumnInfo{9, "right_eye_position_normalized", "point3d", kNode},
    ColumnInfo{10, "right_gaze_point", "point3d", kNode},
    ColumnInfo{11, "right_gaze_point_normalized", "point2d", kNode},
    ColumnInfo{12, "right_pupil_diameter", "fixed16x16", kFixed16},
    ColumnInfo{13, "right_validity", "u32", kU32},
    ColumnInfo{27, "combined_gaze_point_validity", "u32", kU32},
    ColumnInfo{28, "combined_gaze_point", "point2d", kNode},
};

// Filled by image_row(), which writes these five columns in this order.
constexpr std::array kImage{
    ColumnInfo{1, "timestamp", "s64", kS64},
    ColumnInfo{2, "bits_per_pixel", "u32", kU32},
    ColumnInfo{3, "width", "u32", kU32},
    ColumnInfo{4, "height", "u32", kU32},
    ColumnInfo{5, "pixels", "blob", kBlob},
};

// The columns of kImage plus a marker in column 6. image_row() serves both streams and adds the
// marker for this one.
constexpr std::array kCleanIr{
    ColumnInfo{1, "timestamp", "s64", kS64},  ColumnInfo{2, "bits_per_pixel", "u32", kU32},
    ColumnInfo{3, "width", "u32", kU32},      ColumnInfo{4, "height", "u32", kU32},
    ColumnInfo{5, "pixels", "blob", kBlob},   ColumnInfo{6, "clean", "u32", kU32},
};

// The status is signed, so presence_row() writes it with s32() and not u32().
constexpr std::array kPresence{
    ColumnInfo{1, "timestamp", "s64", kS64},
    ColumnInfo{2, "status", "s32", kS32},
};

// The right eye repeats the left eye's six columns with ids 6 higher: left_value_a is 6 and
// right_value_a is 12. wearable_row() relies on this to fill both eyes in one loop. Columns 14 and
// 15 are sent as 0.
constexpr std::array kWearable{
    ColumnInfo{1, "timestamp", "s64", kS64},
    ColumnInfo{2, "left_point_a", "point3d_f", kNode},
    ColumnInfo{3, "left_point_a_validity", "u32", kU32},
    ColumnInfo{4, "left_point_b", "point3d_f", kNode},
    ColumnInfo{5, "left_point_b_validity", "u32", kU32},
    ColumnInfo{6, "left_value_a", "fixed16x16", kFixed16},
    ColumnInfo{7, "left_value_b", "fixed16x16", kFixed16},
    ColumnInfo{8, "right_point_a", "point3d_f", kNode},
    ColumnInfo{9, "right_point_a_validity", "u32", kU32},
    ColumnInfo{10, "right_point_b", "point3d_f", kNode},
    ColumnInfo{11, "right_point_b_validity", "u32", kU32},
    ColumnInfo{12, "right_value_a", "fixed16x16", kFixed16},
    ColumnInfo{13, "right_value_b", "fixed16x16", kFixed16},
    ColumnInfo{14, "column14", "u32", kU32},
    ColumnInfo{15, "column15", "u32", kU32},
    ColumnInfo{16, "left_position_2d", "point2d", kNode},
    ColumnInfo{17, "right_position_2d", "point2d", kNode},
};

// Two more columns come before the pixels, which makes the blob column 7 here and not 5 as in
// kImage.
constexpr std::array kDiagnosticsImage{
    ColumnInfo{1, "timestamp", "s64", kS64},     ColumnInfo{2, "bits_per_pixel", "u32", kU32},
    ColumnInfo{3, "width", "u32", kU32},         ColumnInfo{4, "height", "u32", kU32},
    ColumnInfo{5, "image_type", "u32", kU32},    ColumnInfo{6, "camera", "u32", kU32},
    ColumnInfo{7, "pixels", "blob", kBlob},
};

// syncport_row() keeps signal at 1 and alternates value between 0 and 1.
constexpr std::array kDigitalSyncport{
    ColumnInfo{1, "timestamp", "s64", kS64},
    ColumnInfo{2, "signal", "u32", kU32},
    ColumnInfo{3, "value", "u32", kU32},
};

// The only stream here without a timestamp: its single column is the caller's data.
constexpr std::array kCustom{
    ColumnInfo{1, "data", "blob", kBlob},
};

// The order matters because stream_bit() returns the position in this table. Appending keeps
// existing numbers; inserting or reordering changes them.
constexpr std::array kStreams{
    StreamInfo{kXdsGaze, "gaze", "gaze data of both eyes", kGaze},
    StreamInfo{kXdsImage, "image", "eye image", kImage},
    StreamInfo{kXdsCleanIr, "clean_ir", "infrared image without illumination", kCleanIr},
    StreamInfo{kXdsPresence, "presence", "user presence", kPresence},
    StreamInfo{kXdsWearable, "wearable", "wearable eye data", kWearable},
    StreamInfo{kXdsDiagnosticsImage, "diagnostics_image", "diagnostics image", kDiagnosticsImage},
    StreamInfo{kXdsDigitalSyncport, "digital_syncport", "digital sync port", kDigitalSyncport},
    StreamInfo{kXdsCustom, "custom", "custom data", kCustom},
};

}  // namespace

// The pointer leads into the constant table and stays valid for the life of the program. An
// unknown id gives nullptr.
const StreamInfo* find_stream(uint32_t xds_id) {
    for (const StreamInfo& s : kStreams) {
        if (s.xds_id == xds_id) {
            return &s;
        }
    }
    return nullptr;
}

// Listed in the order that stream_bit() numbers them.
std::span<const StreamInfo> known_streams() { return kStreams; }

// The position in kStreams: gaze is 0, image 1 and custom 7. An unknown id gives -1, which a
// caller must rule out before shifting by the result, as a negative shift is undefined.
int stream_bit(uint32_t xds_id) {
    for (size_t i = 0; i < kStreams.size(); ++i) {
        if (kStreams[i].xds_id == xds_id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace irvos::testing
