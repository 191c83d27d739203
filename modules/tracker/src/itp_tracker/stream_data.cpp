// Stream packets: the dispatch by stream, and the presence, digital sync-port and custom-stream
// rows. (Gaze, wearable and the image streams have files of their own.)
#include "modules/tracker/src/itp_tracker/stream_rows.h"

using irvos::tracker::ColumnRule;
using irvos::tracker::delivered;
using irvos::tracker::deliver_record;
using irvos::tracker::read_row;

namespace {

using Presence = tracker_presence_data_t;
// Rules for read_row, matched by column id rather than by position in the row. The record is
// zeroed before any rule runs, so a row that lacks column 2 is still delivered, with status 0. The
// lambdas must stay captureless because ColumnRule keeps them as plain function pointers.
constexpr ColumnRule<Presence> kPresenceColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](Presence& r, const itp_value_t& v) { r.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_S32, __LINE__, [](Presence& r, const itp_value_t& v) { r.status = v.data.s32; }},
};

using Syncport = tracker_digital_syncport_data_t;
// Columns 2 and 3 have the same value type, so swapping their ids here would pass the type check
// unnoticed. A row with column 1 = 5000 and column 3 = 1 gives timestamp_us 5000, signal 0 and
// value 1.
constexpr ColumnRule<Syncport> kSyncportColumns[] = {
    {1, ITP_VALUE_TYPE_S64, __LINE__, [](Syncport& r, const itp_value_t& v) { r.timestamp_us = v.data.s64; }},
    {2, ITP_VALUE_TYPE_U32, __LINE__, [](Syncport& r, const itp_value_t& v) { r.signal = v.data.u32; }},
    {3, ITP_VALUE_TYPE_U32, __LINE__, [](Syncport& r, const itp_value_t& v) { r.value = v.data.u32; }},
};

#if defined(IRVOS_PLATMOD_BUILD)
// The revision hands the block as one record {0, size, data}.
using CustomBlock = tracker_custom_stream_data_t;
constexpr ColumnRule<CustomBlock> kCustomColumns[] = {
    {1, ITP_VALUE_TYPE_BLOB, __LINE__,
     [](CustomBlock& r, const itp_value_t& v) {
         // Only the pointer is taken; the bytes stay in the package's memory, so a receiver that
         // needs them after its call must copy them.
         r.data = v.data.blob.data;
         r.size = v.data.blob.size;
     }},
};
#else
// Exists only so that read_row has a record to fill: in this build the receiver takes the pointer
// and the size as separate arguments. read_row clears it with memset, so it must keep to plain
// members.
struct CustomBlock {
    const void* data;
    size_t size;
};
constexpr ColumnRule<CustomBlock> kCustomColumns[] = {
    {1, ITP_VALUE_TYPE_BLOB, __LINE__,
     [](CustomBlock& r, const itp_value_t& v) {
         r.data = v.data.blob.data;
         r.size = static_cast<size_t>(v.data.blob.size);
     }},
};
#endif

}  // namespace

// Selects on the parser's stream numbering, not on tracker_stream_id_t, and returns the handler's
// result unchanged. A stream without a case counts as success, so it can't be told apart from a
// delivered one.
tracker_error_t tracker_itp_t::process_subscription(const itp_package_t* package) {
    switch (package->stream_type) {
        case ITP_XDS_STREAM_GAZE: return process_gaze(package);
        case ITP_XDS_STREAM_IMAGE: return process_image(package);
        case ITP_XDS_STREAM_CLEAN_IR: return process_clean_ir(package);
        case ITP_XDS_STREAM_PRESENCE: return process_presence(package);
        case ITP_XDS_STREAM_WEARABLE: return process_wearable(package);
        case ITP_XDS_STREAM_DIAGNOSTICS_IMAGE: return process_diagnostics_image(package);
        case ITP_XDS_STREAM_DIGITAL_SYNCPORT: return process_digital_syncport_data(package);
        case ITP_XDS_STREAM_CUSTOM: return process_custom_stream(package);
#if defined(IRVOS_PLATMOD_BUILD)
        case ITP_XDS_STREAM_ET_IMAGE: return process_et_image(package);
#endif
        default: return TRACKER_ERROR_NO_ERROR;  // streams nobody here reads
    }
}

// The table's record type decides what deliver_record builds, so it has to match what the presence
// receiver expects. The row is read before the receiver is checked: a malformed row gives
// TRACKER_ERROR_INTERNAL even when no receiver is set.
tracker_error_t tracker_itp_t::process_presence(const itp_package_t* package) {
    return deliver_record(*this, *package, kPresenceColumns, __LINE__, "process_presence", config_.presence_receiver,
                          config_.user_data);
}

tracker_error_t tracker_itp_t::process_digital_syncport_data(const itp_package_t* package) {
    return deliver_record(*this, *package, kSyncportColumns, __LINE__, "process_digital_syncport_data",
                          config_.digital_syncport_data_receiver, config_.user_data);
}

// Delivered even without a data column: then with no data and size 0.
tracker_error_t tracker_itp_t::process_custom_stream(const itp_package_t* package) {
    // Left uninitialised here because read_row zeroes it before its first check.
    CustomBlock block;
    const tracker_error_t read = read_row(*this, *package, kCustomColumns, __LINE__, "process_custom_stream", block);
    if (read != TRACKER_ERROR_NO_ERROR) return read;
    // Same order and same result as in deliver_record, which can't be used in both builds because
    // the receiver's signature differs.
    if (config_.custom_stream_receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
#if defined(IRVOS_PLATMOD_BUILD)
    return delivered(config_.custom_stream_receiver(config_.user_data, &block));
#else
    return delivered(config_.custom_stream_receiver(config_.user_data, block.data, block.size));
#endif
}
