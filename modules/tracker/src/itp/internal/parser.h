// The parser's record and the pieces its files share: logging, the value region, the
// protocol tables and the two payload readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/tracker/src/itp/itp_parser.h"

struct itp_parser {
    eqp_ipq_t queue;
    uint8_t* value_region;
    uint32_t value_region_size;
    uint32_t data_pending;  // a block was added and not yet parsed to the end
    uint32_t packet_held;   // the last assembly attempt may hold a payload to give back
    itp_parser_log_func_t log;
    void* log_user_data;
};
static_assert(sizeof(itp_parser) <= ITP_PARSER_RECORD_SIZE, "the parser must fit its part of the region");
static_assert(ITP_PARSER_RECORD_SIZE % alignof(itp_parser) == 0, "the value region must stay aligned");
#if defined(IRVOS_PLATMOD_BUILD)
static_assert(sizeof(itp_value_t) == 520, "values are 520 bytes in the platform module's revision");
static_assert(sizeof(itp_column_value_t) == 528, "row columns are 528 bytes in the platform module's revision");
static_assert(sizeof(itp_led_configuration_t) == 16, "LED configurations are 16 bytes");
#else
static_assert(sizeof(itp_value_t) == 72, "values are 72 bytes, as the tracker's response copy expects");
static_assert(sizeof(itp_column_value_t) == 80, "row columns are 80 bytes");
#endif
#if defined(IRVOS_RESEARCH_BUILD)
static_assert(sizeof(itp_key_value_t) == 516, "key/value records carry 511-character texts in the research build");
#else
static_assert(sizeof(itp_key_value_t) == 124, "key/value records are 124 bytes");
#endif
static_assert(sizeof(itp_stream_type_desc_t) == 136 && sizeof(itp_stream_column_desc_t) == 140 &&
                  sizeof(itp_extension_desc_t) == 76,
              "list records have the sizes the tracker's response copy expects");

namespace irvos::itp {

// Formats "itp_parser(<line>): error \"<name>\" (<code>) in function \"<function>\"" and hands
// it to the callback at the error level; nothing without a callback.
void log_failure(itp_parser_log_func_t log, void* user_data, int line, const char* name, uint32_t code,
                 const char* function);

inline void log_error(const itp_parser& p, int line, itp_parser_error_t error, const char* function) {
    log_failure(p.log, p.log_user_data, line, itp_parser_string_from_error(error), error, function);
}

// Hands out typed, aligned pieces of the value region, refusing any that would pass its end.
class ValueRegion {
public:
    ValueRegion(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

    template <typename T>
    T* take(uint64_t count) {
        const uint64_t start = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        const uint64_t end = start + count * sizeof(T);
        if (end > size_) return nullptr;
        used_ = end;
        return reinterpret_cast<T*>(base_ + start);
    }

    template <typename T>
    bool has_room(uint64_t count) const {
        const uint64_t start = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        return start + count * sizeof(T) <= size_;
    }

private:
    uint8_t* base_;
    uint64_t size_;
    uint64_t used_ = 0;
};

// Protocol tables.
struct NotificationEntry {
    uint32_t operation_id;
    uint32_t number;
    bool decoded;  // the payload is read by the response definition of the same id
};
// The entry of an operation id; number 0 and not decoded for ids not in the table.
NotificationEntry find_notification(uint32_t operation_id);
// Null for operations whose answer carries no values.
const itp_response_definition_t* find_response_definition(uint32_t operation_id);
uint32_t xds_id_from_stream(uint32_t stream);
itp_xds_stream_t stream_from_xds_id(uint32_t xds_id);

#if defined(IRVOS_PLATMOD_BUILD)
// A list node of LED configuration nodes into `value` (type LED_CONFIGURATION_LIST), the records
// from the region: BUFFER_TOO_SMALL when they do not fit, UNKNOWN when a node does not read.
itp_parser_error_t read_led_configuration_list(sbuff_t& s, ValueRegion& region, itp_value_t& value);
#endif

// Payload readers; both log what they detect.
itp_parser_error_t parse_response(itp_parser& p, uint32_t operation_id, itp_package_t& out);
// ITP_PARSER_ERROR_UNKNOWN, logged, for an xds id without a row decoder.
itp_parser_error_t parse_subscription(itp_parser& p, uint32_t xds_id, itp_package_t& out);

}  // namespace irvos::itp

#define ITP_LOG_ERROR(parser, error, function) ::irvos::itp::log_error((parser), __LINE__, (error), (function))
