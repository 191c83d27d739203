// Wearable rows: the head-mounted tracker's columns into tracker_wearable_data_t.
#include "modules/tracker/src/itp_tracker/stream_rows.h"

using irvos::tracker::ColumnRule;
using irvos::tracker::put;

namespace {

using W = tracker_wearable_data_t;
using V = itp_value_t;

// Each row ties a column number to the value type it must carry, the row's own source line and a
// setter. The type and the member the setter reads have to agree: S64 with data.s64, U32 with
// data.u32, FLOAT with data.f, and points through put. Columns 8 to 13 repeat columns 2 to 7 for
// the right side, so column 9 fills right.point_a_validity just as column 3 fills the left one.
constexpr ColumnRule<W> kWearableColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](W& r, const V& v) { r.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_POINT3D, __LINE__, [](W& r, const V& v) { put(r.left.point_a, v); }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.left.point_a_validity = v.data.u32; }},
    {4, ITP_VALUE_TYPE_POINT3D, __LINE__, [](W& r, const V& v) { put(r.left.point_b, v); }},
    {5, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.left.point_b_validity = v.data.u32; }},
    {6, ITP_VALUE_TYPE_FLOAT, __LINE__, [](W& r, const V& v) { r.left.value_a = v.data.f; }},
    {7, ITP_VALUE_TYPE_FLOAT, __LINE__, [](W& r, const V& v) { r.left.value_b = v.data.f; }},
    {8, ITP_VALUE_TYPE_POINT3D, __LINE__, [](W& r, const V& v) { put(r.right.point_a, v); }},
    {9, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.right.point_a_validity = v.data.u32; }},
    {10, ITP_VALUE_TYPE_POINT3D, __LINE__, [](W& r, const V& v) { put(r.right.point_b, v); }},
    {11, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.right.point_b_validity = v.data.u32; }},
    {12, ITP_VALUE_TYPE_FLOAT, __LINE__, [](W& r, const V& v) { r.right.value_a = v.data.f; }},
    {13, ITP_VALUE_TYPE_FLOAT, __LINE__, [](W& r, const V& v) { r.right.value_b = v.data.f; }},
    {14, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.column14 = v.data.u32; }},
    {15, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.column15 = v.data.u32; }},
    {16, ITP_VALUE_TYPE_POINT2D, __LINE__, [](W& r, const V& v) { put(r.left.position_2d, v); }},
    {17, ITP_VALUE_TYPE_POINT2D, __LINE__, [](W& r, const V& v) { put(r.right.position_2d, v); }},
#if defined(IRVOS_PLATMOD_BUILD)
    // The revision's four further columns: a point with a presence flag and a value, twice.
    {18, ITP_VALUE_TYPE_POINT3D, __LINE__,
     [](W& r, const V& v) {
         // Only the point's setter marks the field present. Column 19 stores its value without
         // touching the flag, so a row with column 19 but no column 18 leaves presence as it was.
         r.extra_18.presence = TRACKER_FIELD_PRESENCE_PRESENT;
         put(r.extra_18.point, v);
     }},
    {19, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.extra_18.value = v.data.u32; }},
    {20, ITP_VALUE_TYPE_POINT3D, __LINE__,
     [](W& r, const V& v) {
         // The field is named after its point's column, so the value from column 21 also lands in
         // extra_20.
         r.extra_20.presence = TRACKER_FIELD_PRESENCE_PRESENT;
         put(r.extra_20.point, v);
     }},
    {21, ITP_VALUE_TYPE_U32, __LINE__, [](W& r, const V& v) { r.extra_20.value = v.data.u32; }},
#endif
};

}  // namespace

// The package is dereferenced here, so it must not be null. The receiver and its user_data are
// read from config_ on each call, and the outcome of deliver_record is returned as it is.
tracker_error_t tracker_itp_t::process_wearable(const itp_package_t* package) {
    return irvos::tracker::deliver_record(*this, *package, kWearableColumns, __LINE__, "process_wearable",
                                          config_.wearable_receiver, config_.user_data);
}
