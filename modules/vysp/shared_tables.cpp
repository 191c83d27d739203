// The shared tables: profile, device entry, display information and rectangle.
#include "modules/vysp/internal/shared_tables.h"

#include <algorithm>
#include <cstring>

#include "modules/vysp/internal/clamps.h"

namespace irvos::vysp {
namespace {

// A text from a fixed record: up to its terminating zero, never past the array.
template <size_t N>
flatbuffers::Offset<flatbuffers::String> text(flatbuffers::FlatBufferBuilder& fbb,
                                              const char (&chars)[N]) {
    // An array with no zero in it yields all N characters. An empty one still creates a string of
    // length 0, so its field is written and not left out.
    return fbb.CreateString(chars, strnlen(chars, N));
}

}  // namespace

namespace detail {
const uint8_t* empty_table() {
    // A vtable of 4 bytes (no field entries) followed by a table whose offset points back to it.
    alignas(4) static const uint8_t kEmpty[8] = {4, 0, 4, 0, 4, 0, 0, 0};
    // FlatBuffers reaches the vtable by subtracting the offset stored at the table's start, so
    // callers need the table's address, 4 bytes in. The lowest field slot, 4, is not below the
    // vtable's size, so each lookup reports an absent field.
    return kEmpty + 4;
}
}  // namespace detail

// `capacity` counts the terminator and must be at least 1, because 0 - 1 would wrap. A
// 10-character text with a capacity of 8 gives 7 characters and the zero at out[7]; bytes behind
// the zero keep their old values.
void copy_text(char* out, size_t capacity, const flatbuffers::String* source) {
    size_t length = source != nullptr ? std::min<size_t>(source->size(), capacity - 1) : 0;
    if (length > 0) {
        // A zero inside the text ends it, as it would for any reader of the record.
        length = strnlen(source->c_str(), length);
        // Reached only with a text present, so an absent one is never dereferenced.
        std::memcpy(out, source->data(), length);
    }
    out[length] = '\0';
}

// The name string is complete before Createprofile_table starts its table, as FlatBuffers forbids
// creating a string inside an open table. A correction of 3 folds to 0, the default, and is left
// out.
flatbuffers::Offset<flatbuf::profile_table> build_profile(flatbuffers::FlatBufferBuilder& fbb,
                                                          const vysp_profile_t& profile) {
    return flatbuf::Createprofile_table(fbb, text(fbb, profile.name),
                                        fold_profile_value(profile.correction),
                                        fold_profile_value(profile.tracked_eyes));
}

// Children come before parents, since a table can only refer to finished objects: the rectangle
// and display id, then the display information, then the entry. An all-zero rectangle is still a
// table of its own, so its reference is written.
flatbuffers::Offset<flatbuf::device_info_table> build_device_info(
    flatbuffers::FlatBufferBuilder& fbb, const vysp_device_info_t& device) {
    const vysp_display_info_t& display = device.display_info;
    const vysp_rectangle_t& bounds = display.virtual_bounds_px;
    const auto rectangle = flatbuf::Createrectangle_table(fbb, bounds.left, bounds.top,
                                                          bounds.width, bounds.height);
    const auto display_id = text(fbb, display.display_id);
    const auto display_info = flatbuf::Createdisplay_info_table(
        fbb, display_id, display.physical_size_mm_x, display.physical_size_mm_y,
        fold_validity(display.virtual_bounds_validity), rectangle);
    // One statement per text fixes the order of the strings in the buffer; as arguments of one
    // call they could be created in any order.
    const auto url = text(fbb, device.url);
    const auto serial_number = text(fbb, device.serial_number);
    const auto model = text(fbb, device.model);
    const auto generation = text(fbb, device.generation);
    const auto firmware_version = text(fbb, device.firmware_version);
    const auto extra_info = text(fbb, device.extra_info);
    return flatbuf::Createdevice_info_table(fbb, url, serial_number, model, generation,
                                            firmware_version, extra_info,
                                            fold_display_state(device.display_info_state),
                                            display_info, fold_readiness(device.readiness));
}

// A correction of 5 stays 5 with `exact` and becomes 0 without it.
void read_profile(const flatbuf::profile_table& table, bool exact, vysp_profile_t& out) {
    copy_text(out.name, sizeof out.name, table.name());
    out.correction = exact ? table.correction() : fold_profile_value(table.correction());
    out.tracked_eyes = exact ? table.tracked_eyes() : fold_profile_value(table.tracked_eyes());
}

void read_device_info(const flatbuf::device_info_table& table, vysp_device_info_t& out) {
    copy_text(out.url, sizeof out.url, table.url());
    copy_text(out.serial_number, sizeof out.serial_number, table.serial_number());
    copy_text(out.model, sizeof out.model, table.model());
    copy_text(out.generation, sizeof out.generation, table.generation());
    copy_text(out.firmware_version, sizeof out.firmware_version, table.firmware_version());
    copy_text(out.extra_info, sizeof out.extra_info, table.extra_info());
    out.display_info_state = fold_display_state(table.display_info_state());
    out.readiness = fold_readiness(table.readiness());

    const auto& display = table_or_empty(table.display_info());
    vysp_display_info_t& info = out.display_info;
    copy_text(info.display_id, sizeof info.display_id, display.display_id());
    info.physical_size_mm_x = display.physical_size_mm_x();
    info.physical_size_mm_y = display.physical_size_mm_y();
    info.virtual_bounds_validity = fold_validity(display.virtual_bounds_validity());
    const auto& bounds = table_or_empty(display.virtual_bounds_px());
    // Filled by position, so the order must stay that of the members of vysp_rectangle_t.
    info.virtual_bounds_px = {bounds.left(), bounds.top(), bounds.width(), bounds.height()};
}

}  // namespace irvos::vysp
