// Payload fields and packet framing, over the itp field codec.
#include "testing/tracker_emulator/internal/field_writer.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace irvos::testing {

// Encodes typed payload fields into one growing buffer, which frame_packet then copies behind a
// 24-byte header. The C encoders write through a cursor over a fixed span, so each append calls
// reserve first to make room. Growth moves the storage, so a span from bytes() must not be used
// after a later append.
FieldWriter::FieldWriter(size_t capacity) : buffer_(capacity) {
    sbuff_init_wr(&cursor_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
}

void FieldWriter::reserve(size_t bytes) {
    if (cursor_.free >= bytes) {
        return;
    }
    // The position is saved first, because the cursor still describes the old storage and is reset
    // below.
    const uint32_t written = cursor_.write_pos;
    // Doubling keeps regrowth rare, and the second term covers a single large field. With 1,000
    // bytes written in a buffer of 1,024 and 256 wanted, the new size is max(2,048, 2,280) =
    // 2,280.
    std::vector<uint8_t> bigger(std::max(buffer_.size() * 2, written + bytes + 1024));
    std::memcpy(bigger.data(), buffer_.data(), written);
    buffer_ = std::move(bigger);
    sbuff_init_wr(&cursor_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
    // The bytes are already in place: only the cursor moves past them.
    cursor_.write_pos = written;
    // used and free have to move along with write_pos; a free count left at the full size would
    // make the next reserve believe there is room that is already taken.
    cursor_.used = written;
    cursor_.free -= written;
}

// Fixed-size fields and nodes stay well within this.
constexpr size_t kSmall = 256;

void FieldWriter::u32(uint32_t value) {
    reserve(kSmall);
    field_encode_u32(&cursor_, value);
}

void FieldWriter::s32(int32_t value) {
    reserve(kSmall);
    field_encode_s32(&cursor_, value);
}

void FieldWriter::s64(int64_t value) {
    reserve(kSmall);
    field_encode_s64(&cursor_, value);
}

void FieldWriter::f16(float value) {
    reserve(kSmall);
    field_encode_fixed16x16(&cursor_, value);
}

void FieldWriter::f22(double value) {
    reserve(kSmall);
    field_encode_fixed22x42(&cursor_, value);
}

void FieldWriter::string(const std::string& text) {
    reserve(kSmall + text.size());
    field_encode_string(&cursor_, text.c_str());
}

void FieldWriter::blob(std::span<const uint8_t> bytes) {
    reserve(kSmall + bytes.size());
    field_encode_blob(&cursor_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void FieldWriter::f16_vector(std::span<const float> values) {
    // A fixed16x16 value takes 32 bits, hence 4 bytes each; kSmall covers the rest of the field.
    reserve(kSmall + 4 * values.size());
    field_encode_fixed16x16_vector(&cursor_, values.data(), static_cast<uint32_t>(values.size()));
}

void FieldWriter::string_vector(const std::vector<std::string>& texts) {
    size_t total = kSmall;
    std::vector<const char*> pointers;
    for (const std::string& t : texts) {
        // Each string is given 4 bytes beyond its characters, so many short strings cannot outgrow
        // the fixed allowance.
        total += 4 + t.size();
        // These pointers borrow from texts, which must stay unchanged until the encoder returns.
        pointers.push_back(t.c_str());
    }
    reserve(total);
    field_encode_string_vector(&cursor_, pointers.data(), static_cast<uint32_t>(pointers.size()));
}

void FieldWriter::point2d(double x, double y) {
    reserve(kSmall);
    tree_encode_point2d(&cursor_, x, y);
}

void FieldWriter::point3d(const Point3& p) {
    reserve(kSmall);
    tree_encode_point3d(&cursor_, p.x, p.y, p.z);
}

void FieldWriter::point3d_f(float x, float y, float z) {
    reserve(kSmall);
    tree_encode_point3d_f(&cursor_, x, y, z);
}

void FieldWriter::u32_pair(uint32_t first, uint32_t second) {
    reserve(kSmall);
    tree_encode_u32_pair(&cursor_, first, second);
}

// Only the count is passed here, so the caller appends the items with later calls and must keep
// their number equal to it.
void FieldWriter::list(uint32_t items, uint32_t attribute) {
    reserve(kSmall);
    tree_encode_list(&cursor_, items, attribute);
}

void FieldWriter::row(uint32_t columns) {
    reserve(kSmall);
    tree_encode_xds_row(&cursor_, columns);
}

void FieldWriter::column(uint32_t id) {
    reserve(kSmall);
    tree_encode_xds_column(&cursor_, id);
}

void FieldWriter::stream_type(uint32_t xds_id, const std::string& first, const std::string& second, uint32_t info) {
    reserve(kSmall + first.size() + second.size());
    const tree_xds_sttype_t record{xds_id, info, first.c_str(), second.c_str()};
    tree_encode_xds_sttype(&cursor_, &record);
}

void FieldWriter::stream_column(uint32_t id, const std::string& first, const std::string& second,
                                uint32_t second_value, uint32_t third_value) {
    reserve(kSmall + first.size() + second.size());
    // The record takes its three numbers before the two strings, unlike the parameter order. Its
    // pointers borrow from the arguments and are used only within this call.
    const tree_xds_stcol_t record{id, second_value, third_value, first.c_str(), second.c_str()};
    tree_encode_xds_stcol(&cursor_, &record);
}

void FieldWriter::extension(const Extension& e) {
    reserve(kSmall + e.name.size());
    const tree_extension_t record{e.id, e.version, e.flags, e.name.c_str()};
    tree_encode_extension(&cursor_, &record);
}

void FieldWriter::key_value(uint32_t key, const std::string& value) {
    reserve(kSmall + value.size());
    const tree_keyvaluepair_t record{key, value.c_str()};
    tree_encode_keyvaluepair(&cursor_, &record);
}

void FieldWriter::config_key(const std::string& name, const ConfigValue& value) {
    // Only a string value adds to the size; the numeric kinds fit in kSmall.
    reserve(kSmall + name.size() + (std::holds_alternative<std::string>(value) ? std::get<std::string>(value).size() : 0));
    tree_confkey_t record{};
    record.name = name.c_str();
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        record.value_type = TREE_CONFKEY_U32;
        record.value.u32 = *u;
    } else if (const auto* s = std::get_if<int32_t>(&value)) {
        record.value_type = TREE_CONFKEY_S32;
        record.value.s32 = *s;
    } else if (const auto* d = std::get_if<double>(&value)) {
        record.value_type = TREE_CONFKEY_REAL;
        record.value.real = *d;
    } else {
        // The last branch assumes a string. A new kind added to ConfigValue needs its own branch
        // above, or std::get throws here.
        record.value_type = TREE_CONFKEY_STRING;
        record.value.string = std::get<std::string>(value).c_str();
    }
    tree_encode_confkey(&cursor_, &record);
}

std::span<const uint8_t> FieldWriter::bytes() const { return {buffer_.data(), cursor_.write_pos}; }

std::vector<uint8_t> frame_packet(uint32_t letter, uint32_t transaction_id, uint32_t operation_id, uint32_t status,
                                  std::span<const uint8_t> fields) {
    // The two zero bytes ahead of the fields count towards the length, but only when there are
    // fields: 10 bytes of fields give length 12 and a packet of 36, no fields give a bare header
    // of 24.
    const uint32_t length = fields.empty() ? 0 : static_cast<uint32_t>(fields.size() + 2);
    std::vector<uint8_t> packet(24 + length);
    sbuff_t header{};
    sbuff_init_wr(&header, packet.data(), 24);
    // Six words of 4 bytes fill the 24-byte header exactly; the third is always 0.
    for (uint32_t word : {letter, transaction_id, 0u, operation_id, status, length}) {
        sbuff_write_u32(&header, word);
    }
    if (length != 0) {
        std::memcpy(packet.data() + 26, fields.data(), fields.size());  // after the two zero bytes
    }
    return packet;
}

}  // namespace irvos::testing
