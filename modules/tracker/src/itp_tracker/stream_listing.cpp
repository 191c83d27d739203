// Listing the tracker's streams (1200) and a stream's columns (1210). Each listed item is handed
// to the receiver as a record on the stack, in the answer's order, with the tracker lock held.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/stream_ids.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

using irvos::tracker::copy_text;
using irvos::tracker::kRequestTimeoutUs;

// The request is described by two callables, one that builds it and one that reads the answer, and
// run_request does the exchange. The receiver is called from inside the reader, so all its calls
// are made before this method returns.
tracker_error_t tracker_itp_t::enumerate_stream_types(tracker_stream_type_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "enumerate_stream_types");
    const auto build = irvos::tracker::bare_request(itp_xds_enumerate_stream_types);
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        // Guards the access to values[0] below, which reads the union as a stream type list and is
        // only right for a value of that type.
        if (validate_package(&answer, ITP_VALUE_TYPE_STREAM_TYPE_LIST) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& list = answer.values[0].data.stream_types;
        for (uint32_t i = 0; i < list.count; ++i) {
            const itp_stream_type_desc_t& item = list.items[i];
            tracker_stream_type_t type{};
            // Numbers outside the table all become TRACKER_STREAM_ID_1283, so two listed streams
            // numbered 40 and 41 reach the receiver with the same id.
            type.stream_id = irvos::tracker::stream_id_from_xds_stream(item.stream);
            type.info = item.info;
            copy_text(type.first_text, item.first_text);
            copy_text(type.second_text, item.second_text);
            // The record lives for one pass of the loop, so the receiver must copy what it keeps.
            // Nothing it does ends the listing early, and an empty list means no call at all but
            // still success.
            receiver(&type, user_data);
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "enumerate_stream_types");
}

tracker_error_t tracker_itp_t::enumerate_stream_type_columns(tracker_stream_id_t stream,
                                                             tracker_stream_type_column_receiver_t receiver,
                                                             void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "enumerate_stream_type_columns");
    // An id without a parser stream, such as head pose, is not refused here: it becomes
    // ITP_XDS_STREAM_NONE and the request is still made.
    const itp_xds_stream_t xds_stream = irvos::tracker::xds_stream_from_stream_id(stream);
    const auto build = [xds_stream](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_xds_enumerate_stream_type_columns(id, xds_stream, buffer, capacity, nullptr);
    };
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_STREAM_COLUMN_LIST) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& list = answer.values[0].data.stream_columns;
        for (uint32_t i = 0; i < list.count; ++i) {
            const itp_stream_column_desc_t& item = list.items[i];
            // Value-initialised for each item, so nothing from the previous column carries over
            // into the next record.
            tracker_stream_type_column_t column{};
            column.column_id = item.column_id;
            column.second_value = item.second_value;
            column.third_value = item.third_value;
            copy_text(column.first_text, item.first_text);
            copy_text(column.second_text, item.second_text);
            // As with stream types, the pointer is good only during the call. Column ids are
            // passed on untranslated, unlike stream ids.
            receiver(&column, user_data);
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "enumerate_stream_type_columns");
}
