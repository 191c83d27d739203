// Builders and readers of the tables that several ops share: profile and device entry (with
// its display information and rectangle).
#pragma once

#include <flatbuffers/flatbuffers.h>

#include "modules/vysp/vysp_records.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp {

// name always (possibly empty); correction and tracked_eyes only when 1 or 2.
flatbuffers::Offset<flatbuf::profile_table> build_profile(flatbuffers::FlatBufferBuilder& fbb,
                                                          const vysp_profile_t& profile);

// Every text always; the display information and its rectangle always, their scalars when
// not 0; display_info_state when 1 to 3; readiness folded to 7.
flatbuffers::Offset<flatbuf::device_info_table> build_device_info(
    flatbuffers::FlatBufferBuilder& fbb, const vysp_device_info_t& device);

// `exact` keeps correction and tracked_eyes as sent (profile lists); otherwise 3 or more
// reads as 0. The table must be present (see empty_table()).
void read_profile(const flatbuf::profile_table& table, bool exact, vysp_profile_t& out);
void read_device_info(const flatbuf::device_info_table& table, vysp_device_info_t& out);

// Copies a text up to its first zero, cut to `capacity` - 1 characters, and zero-terminates
// it; an absent text is empty.
void copy_text(char* out, size_t capacity, const flatbuffers::String* text);

namespace detail {
const uint8_t* empty_table();
}

// A table with no fields stands in for an absent one: every field reads as its default.
template <typename Table>
const Table& table_or_empty(const Table* table) {
    return table != nullptr ? *table : *reinterpret_cast<const Table*>(detail::empty_table());
}

}  // namespace irvos::vysp
