// Image, clean-IR and diagnostics-image rows: a record and the frame's bytes, handed over in
// place. A row without its data column delivers nothing.
#include "modules/tracker/src/itp_tracker/stream_rows.h"

using irvos::tracker::ColumnRule;

namespace {

// Turns one row of an image stream into a record plus a pointer to the frame's bytes, then calls
// the configured receiver. A Frame is the working storage for a row: the rules of a column table
// fill its record, and the blob column sets data and has_data. deliver_frame does this for three
// of the streams; the eye-tracker image follows the same steps in process_et_image, which must
// also copy its LED list between reading and delivery.
template <typename Record>
struct Frame {
    Record record;
    // Borrowed from the package's blob value: it is neither copied nor freed here, so it must not
    // outlive the package.
    const void* data;
    // Set by the rule of the data column. It tells a row without that column from one with an
    // empty blob, which is still delivered with data_size 0.
    bool has_data;
};

using V = itp_value_t;

// Works for any record that has a data_size. Size, pointer and flag are set together because
// deliver_frame looks only at the flag before using the other two.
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
// The first five columns match kImageColumns, but the rules are written out again because their
// functions are bound to one Frame type.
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
// Columns 2 to 6 are stored under their numbers, and the blob sits in column 7 instead of 5.
constexpr ColumnRule<Diagnostics> kDiagnosticsColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](Diagnostics& f, const V& v) { f.record.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column2 = v.data.u32; }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column3 = v.data.u32; }},
    {4, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column4 = v.data.u32; }},
    {5, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column5 = v.data.u32; }},
    {6, ITP_VALUE_TYPE_U32, __LINE__, [](Diagnostics& f, const V& v) { f.record.column6 = v.data.u32; }},
    {7, ITP_VALUE_TYPE_BLOB, __LINE__, [](Diagnostics& f, const V& v) { take_data(f, v); }},
};

#if defined(IRVOS_PLATMOD_BUILD)
// The eye-tracker image row: the LED list is kept aside and its first `led_count` entries copied
// once the whole row has been read, whatever the order of columns 22 and 23.
struct EtImage {
    tracker_et_image_t record;
    const void* data;
    bool has_data;
    // The number of entries at leds, taken from column 23. It is separate from record.led_count,
    // which is column 22, and the two may differ.
    uint32_t listed_leds;
    // Points into the package's own list; process_et_image copies entries from it into the record
    // before delivery.
    const itp_led_configuration_t* leds;
};

// Does the same as take_data, which accepts only a Frame and so cannot be used with EtImage.
void take_et_image_data(EtImage& f, const V& v) {
    f.record.data_size = v.data.blob.size;
    f.data = v.data.blob.data;
    f.has_data = true;
}

// Having the column as a template parameter gives each column a plain function with nothing to
// capture, so it can stand in a constexpr rule.
template <uint32_t Column>
void store_u32_column(EtImage& f, const V& v) {
    // Column 2 goes to index 0 and column 19 to index 17. A column below 2 would wrap the unsigned
    // subtraction and must not be used.
    f.record.columns_2_to_19[Column - 2] = v.data.u32;
}

// The line is a parameter because __LINE__ written in this body would give the same number for all
// the columns.
template <uint32_t Column>
constexpr ColumnRule<EtImage> u32_rule(int line) {
    return {Column, ITP_VALUE_TYPE_U32, line, store_u32_column<Column>};
}

constexpr ColumnRule<EtImage> kEtImageColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](EtImage& f, const V& v) { f.record.timestamp_us = v.data.s64; }},
    u32_rule<2>(__LINE__),  u32_rule<3>(__LINE__),  u32_rule<4>(__LINE__),  u32_rule<5>(__LINE__),
    u32_rule<6>(__LINE__),  u32_rule<7>(__LINE__),  u32_rule<8>(__LINE__),  u32_rule<9>(__LINE__),
    u32_rule<10>(__LINE__), u32_rule<11>(__LINE__), u32_rule<12>(__LINE__), u32_rule<13>(__LINE__),
    u32_rule<14>(__LINE__), u32_rule<15>(__LINE__), u32_rule<16>(__LINE__), u32_rule<17>(__LINE__),
    u32_rule<18>(__LINE__), u32_rule<19>(__LINE__),
    {20, ITP_VALUE_TYPE_FLOAT, __LINE__, [](EtImage& f, const V& v) { f.record.columns_20_21[0] = v.data.f; }},
    {21, ITP_VALUE_TYPE_FLOAT, __LINE__, [](EtImage& f, const V& v) { f.record.columns_20_21[1] = v.data.f; }},
    {22, ITP_VALUE_TYPE_U32, __LINE__, [](EtImage& f, const V& v) { f.record.led_count = v.data.u32; }},
    {23, ITP_VALUE_TYPE_LED_CONFIGURATION_LIST, __LINE__,
     [](EtImage& f, const V& v) {
         f.listed_leds = v.data.led_configurations.count;
         f.leds = v.data.led_configurations.items;
     }},
    {24, ITP_VALUE_TYPE_S64, __LINE__, [](EtImage& f, const V& v) { f.record.column_24 = v.data.s64; }},
    {25, ITP_VALUE_TYPE_U32, __LINE__, [](EtImage& f, const V& v) { f.record.column_25 = v.data.u32; }},
    {26, ITP_VALUE_TYPE_BLOB, __LINE__, take_et_image_data},
};
#endif

// Reads the row and hands record and bytes to `receiver`; a frame without data is no error.
template <typename Record, size_t N, typename Receiver>
tracker_error_t deliver_frame(const tracker_itp_t& tracker, const itp_package_t& package,
                              const ColumnRule<Frame<Record>> (&rules)[N], int shape_line, const char* function,
                              Receiver receiver, void* user_data) {
    Frame<Record> frame;
    const tracker_error_t read = irvos::tracker::read_row(tracker, package, rules, shape_line, function, frame);
    // Both cases return read: an error goes back as it is, and a row without data gives
    // TRACKER_ERROR_NO_ERROR.
    if (read != TRACKER_ERROR_NO_ERROR || !frame.has_data) return read;
    // Tested after the reading, so without a receiver a bad row still reports its own error and a
    // row without data still succeeds; only a frame ready for delivery fails here.
    if (receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    // The record is a local variable, so the receiver may use its address only during the call.
    return irvos::tracker::delivered(receiver(user_data, &frame.record, frame.data));
}

}  // namespace

tracker_error_t tracker_itp_t::process_image(const itp_package_t* package) {
    // The record type is deduced from the table, so the table and the receiver must belong to the
    // same stream.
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

#if defined(IRVOS_PLATMOD_BUILD)
// A row without pixel data is dropped without a call. The parser refuses more than 64 LEDs.
tracker_error_t tracker_itp_t::process_et_image(const itp_package_t* package) {
    EtImage frame;
    const tracker_error_t read =
        irvos::tracker::read_row(*this, *package, kEtImageColumns, __LINE__, "process_et_image", frame);
    if (read != TRACKER_ERROR_NO_ERROR || !frame.has_data) return read;
    // The smaller of the announced and the listed count: led_count 10 with 6 entries listed copies
    // 6, and led_count 4 with 6 listed copies 4.
    uint32_t copied = frame.record.led_count < frame.listed_leds ? frame.record.led_count : frame.listed_leds;
    // Keeps the writes inside record.leds whatever the two counts say.
    if (copied > TRACKER_ET_IMAGE_MAX_LEDS) copied = TRACKER_ET_IMAGE_MAX_LEDS;
    for (uint32_t i = 0; i < copied; ++i) {
        const itp_led_configuration_t& led = frame.leds[i];
        // The braces fill the record's LED by position, so their order must follow its member
        // order.
        frame.record.leds[i] = {led.first, led.second, led.third, led.value};
    }
    // As in deliver_frame, a missing receiver is an error only once the row has been read and has
    // data.
    if (config_.et_image_receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    return irvos::tracker::delivered(config_.et_image_receiver(config_.user_data, &frame.record, frame.data));
}
#endif
