// Gaze rows: the tracker's gaze columns into tracker_gaze_data_t. Columns 15, 16, 18 and 19
// are not read, so their fields stay absent.
#include "modules/tracker/src/itp_tracker/stream_rows.h"

using irvos::tracker::ColumnRule;
using irvos::tracker::put;

namespace {

using G = tracker_gaze_data_t;
using V = itp_value_t;

// Turns one gaze row into a tracker_gaze_data_t for the configured gaze receiver. The table drives
// the work: a rule joins a column number and a value type to a small function that stores the
// value in the record. process_gaze hands the table, the receiver and its user data to
// deliver_record. A rule's type must match the data member its function reads, so change the two
// together. Columns 25 and 26 have no rule either.
constexpr ColumnRule<G> kGazeColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](G& r, const V& v) { r.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.left.gaze_origin_mm, v); }},
    {3, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.left.eye_position_normalized, v); }},
    {4, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.left.gaze_point_xyz, v); }},
    {5, ITP_VALUE_TYPE_POINT2D, __LINE__, [](G& r, const V& v) { put(r.left.gaze_point_normalized, v); }},
    {6, ITP_VALUE_TYPE_FLOAT, __LINE__, [](G& r, const V& v) { r.left.eye_scalar = v.data.f; }},
    {7, ITP_VALUE_TYPE_U32, __LINE__, [](G& r, const V& v) { r.left.validity = v.data.u32; }},
    {8, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.right.gaze_origin_mm, v); }},
    {9, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.right.eye_position_normalized, v); }},
    {10, ITP_VALUE_TYPE_POINT3D, __LINE__, [](G& r, const V& v) { put(r.right.gaze_point_xyz, v); }},
    {11, ITP_VALUE_TYPE_POINT2D, __LINE__, [](G& r, const V& v) { put(r.right.gaze_point_normalized, v); }},
    {12, ITP_VALUE_TYPE_FLOAT, __LINE__, [](G& r, const V& v) { r.right.eye_scalar = v.data.f; }},
    {13, ITP_VALUE_TYPE_U32, __LINE__, [](G& r, const V& v) { r.right.validity = v.data.u32; }},
    {14, ITP_VALUE_TYPE_U32, __LINE__,
     [](G& r, const V& v) {
         // The flag is set along with the value so that a receiver can tell a row whose column 14
         // holds 0 from a row that has no such column.
         r.syncport_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         r.syncport_value = v.data.u32;
     }},
    {17, ITP_VALUE_TYPE_U32, __LINE__,
     [](G& r, const V& v) {
         // Like the other extra fields, this one is named after its column number. Set flag and
         // value together, since the value means nothing without its flag.
         r.extra_17_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         r.extra_17 = v.data.u32;
     }},
    {20, ITP_VALUE_TYPE_U32, __LINE__,
     [](G& r, const V& v) {
         r.extra_20_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         r.extra_20 = v.data.u32;
     }},
    {21, ITP_VALUE_TYPE_U32, __LINE__,
     [](G& r, const V& v) {
         r.extra_21_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         r.extra_21 = v.data.u32;
     }},
    {22, ITP_VALUE_TYPE_U32, __LINE__,
     [](G& r, const V& v) {
         r.extra_22_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         r.extra_22 = v.data.u32;
     }},
    {23, ITP_VALUE_TYPE_POINT3D, __LINE__,
     [](G& r, const V& v) {
         // Each eye has its own flag, so a row may carry one eyeball position without the other.
         r.eyeball_left_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         put(r.eyeball_left, v);
     }},
    {24, ITP_VALUE_TYPE_POINT3D, __LINE__,
     [](G& r, const V& v) {
         r.eyeball_right_presence = TRACKER_FIELD_PRESENCE_PRESENT;
         put(r.eyeball_right, v);
     }},
    {27, ITP_VALUE_TYPE_U32, __LINE__, [](G& r, const V& v) { r.combined_gaze_point_validity = v.data.u32; }},
    {28, ITP_VALUE_TYPE_POINT2D, __LINE__, [](G& r, const V& v) { put(r.combined_gaze_point, v); }},
};

}  // namespace

// The package must not be null, as it is dereferenced here without a check. __LINE__ expands to
// the line of this call, while each rule in the table carries its own line.
tracker_error_t tracker_itp_t::process_gaze(const itp_package_t* package) {
    return irvos::tracker::deliver_record(*this, *package, kGazeColumns, __LINE__, "process_gaze",
                                          config_.gaze_receiver, config_.user_data);
}
