// Image, clean-IR and diagnostics-image rows: a record and the frame's bytes, handed over in
// place. A row without its data column delivers nothing.
#include "modules/tracker/src/itp_tracker/stream_rows.h"

using irvos::tracker::ColumnRule;

namespace {

template <typename Record>
struct Frame {
    Record record;
    const void* data;
    bool has_data;
};

using V = itp_value_t;

template <typename Record>
void take_data(Frame<Record>& frame, const V& v) {
    frame.record.data_size = v.data.blob.size;
    frame.data = v.data.blob.data;
    frame.has_data = true;
}

using Image = Frame<tracker_image_t>;
constexpr ColumnRule<Image> kImageColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](Image& f, const V& v) { f.record.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_U32, __LINE__, [](Image& f, const V& v) { f.record.bits_per_pixel = v.data.u32; }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](Image& f, const V& v) { f.record.width = v.data.u32; }},
    {4, ITP_VALUE_TYPE_U32, __LINE__, [](Image& f, const V& v) { f.record.height = v.data.u32; }},
    {5, ITP_VALUE_TYPE_BLOB, __LINE__, [](Image& f, const V& v) { take_data(f, v); }},
};

using CleanIr = Frame<tracker_clean_ir_t>;
constexpr ColumnRule<CleanIr> kCleanIrColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](CleanIr& f, const V& v) { f.record.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_U32, __LINE__, [](CleanIr& f, const V& v) { f.record.bits_per_pixel = v.data.u32; }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](CleanIr& f, const V& v) { f.record.width = v.data.u32; }},
    {4, ITP_VALUE_TYPE_U32, __LINE__, [](CleanIr& f, const V& v) { f.record.height = v.data.u32; }},
    {5, ITP_VALUE_TYPE_BLOB, __LINE__, [](CleanIr& f, const V& v) { take_data(f, v); }},
    {6, ITP_VALUE_TYPE_S32, __LINE__,
     [](CleanIr& f, const V& v) { f.record.column6_present = static_cast<uint8_t>(v.data.s32 & 0xFF); }},
};

using Diagnostics = Frame<tracker_diagnostics_image_t>;
constexpr ColumnRule<Diagnostics> kDiagnosticsColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](Diagnostics& f, const V& v) { f.record.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column2 = v.data.u32; }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column3 = v.data.u32; }},
    {4, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column4 = v.data.u32; }},
    {5, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column5 = v.data.u32; }},
    {6, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column6 = v.data.u32; }},
    {7, ITP_VALUE_TYPE_BLOB, __LINE__, [](Diagnostics& f, const V& v) { take_data(f, v); }},
};

// Reads the row and hands record and bytes to `receiver`; a frame without data is no error.
template <typename Record, size_t N, typename Receiver>
tracker_error_t deliver_frame(const tracker_itp_t& tracker, const itp_package_t& package,
                              const ColumnRule<Frame<Record>> (&rules)[N], int shape_line, const char* function,
                              Receiver receiver, void* user_data) {
    Frame<Record> frame;
    const tracker_error_t read = irvos::tracker::read_row(tracker, package, rules, shape_line, function, frame);
    if (read != TRACKER_ERROR_NO_ERROR || !frame.has_data) return read;
    if (receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    return irvos::tracker::delivered(receiver(user_data, &frame.record, frame.data));
}

}  // namespace

tracker_error_t tracker_itp_t::process_image(const itp_package_t* package) {
    return deliver_frame(*this, *package, kImageColumns, __LINE__, "process_image", config_.image_receiver,
                         config_.user_data);
}

tracker_error_t tracker_itp_t::process_clean_ir(const itp_package_t* package) {
    return deliver_frame(*this, *package, kCleanIrColumns, __LINE__, "process_clean_ir", config_.clean_ir_receiver,
                         config_.user_data);
}

tracker_error_t tracker_itp_t::process_diagnostics_image(const itp_package_t* package) {
    return deliver_frame(*this, *package, kDiagnosticsColumns, __LINE__, "process_diagnostics_image",
                         config_.diagnostics_image_receiver, config_.user_data);
}
