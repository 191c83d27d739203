// Reading one stream row into a record by a table of column rules. A rule names a column, the
// value type it must have and how it fills the record; a listed column of another type spoils
// the whole row, unlisted columns are passed over, and a later column overwrites an earlier one.
#pragma once

#include <cstddef>
#include <cstring>

#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace irvos::tracker {

template <typename Row>
struct ColumnRule {
    uint32_t column_id;
    itp_value_type_t type;
    int line;  // logged when the column has another type
    void (*store)(Row& row, const itp_value_t& value);
};

// Fills `row` (zeroed first) from the package's one stream row. A package that is not exactly
// one row, or a listed column of the wrong type, is logged (at `shape_line` or the rule's line,
// under `function`) and gives TRACKER_ERROR_INTERNAL.
template <typename Row, size_t N>
tracker_error_t read_row(const tracker_itp_t& tracker, const itp_package_t& package,
                         const ColumnRule<Row> (&rules)[N], int shape_line, const char* function, Row& row) {
    std::memset(static_cast<void*>(&row), 0, sizeof row);
    if (package.value_count != 1 || package.values == nullptr || package.values[0].type != ITP_VALUE_TYPE_ROW) {
        return tracker.log_error(shape_line, TRACKER_ERROR_INTERNAL, function);
    }
    const auto& columns = package.values[0].data.row;
    for (uint32_t i = 0; i < columns.count; ++i) {
        const itp_column_value_t& column = columns.columns[i];
        for (const ColumnRule<Row>& rule : rules) {
            if (rule.column_id != column.column_id) continue;
            if (column.value.type != static_cast<uint32_t>(rule.type)) {
                return tracker.log_error(rule.line, TRACKER_ERROR_INTERNAL, function);
            }
            rule.store(row, column.value);
            break;
        }
    }
    return TRACKER_ERROR_NO_ERROR;
}

// A receiver's answer as the delivering call reports it: only 1 means the record was taken.
inline tracker_error_t delivered(int answer) {
    return answer == 1 ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_OPERATION_FAILED;
}

// Reads the row into a record and hands it to `receiver` (a missing receiver is a refusal).
template <typename Record, size_t N, typename Receiver>
tracker_error_t deliver_record(const tracker_itp_t& tracker, const itp_package_t& package,
                               const ColumnRule<Record> (&rules)[N], int shape_line, const char* function,
                               Receiver receiver, void* user_data) {
    Record record;
    const tracker_error_t read = read_row(tracker, package, rules, shape_line, function, record);
    if (read != TRACKER_ERROR_NO_ERROR) return read;
    if (receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    return delivered(receiver(user_data, &record));
}

inline void put(float (&target)[2], const itp_value_t& value) {
    target[0] = value.data.point2d.x;
    target[1] = value.data.point2d.y;
}

}  // namespace irvos::tracker
