// Writes the typed fields of an itp payload with the codec's own encoders into a buffer that
// grows as needed, and frames them into packets (header, two zero bytes, fields).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/sbuff.h"
#include "modules/tracker/src/itp/tree.h"
#include "testing/tracker_emulator/tracker_state.h"

namespace irvos::testing {

class FieldWriter {
public:
    explicit FieldWriter(size_t capacity = 1024);
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    void u32(uint32_t value);
    void s32(int32_t value);
    void s64(int64_t value);
    void f16(float value);
    void f22(double value);
    void string(const std::string& text);
    void blob(std::span<const uint8_t> bytes);
    void f16_vector(std::span<const float> values);
    void string_vector(const std::vector<std::string>& texts);
    void point2d(double x, double y);
    void point3d(const Point3& p);
    void point3d_f(float x, float y, float z);
    void u32_pair(uint32_t first, uint32_t second);
    void list(uint32_t items, uint32_t attribute = 0);
    void row(uint32_t columns);
    void column(uint32_t id);
    void stream_type(uint32_t xds_id, const std::string& first, const std::string& second, uint32_t info);
    void stream_column(uint32_t id, const std::string& first, const std::string& second, uint32_t second_value,
                       uint32_t third_value);
    void extension(const Extension& e);
    void key_value(uint32_t key, const std::string& value);
    void config_key(const std::string& name, const ConfigValue& value);

    // The fields written so far.
    std::span<const uint8_t> bytes() const;
    bool empty() const { return cursor_.write_pos == 0; }

private:
    // Makes room for `bytes` more bytes, keeping what was written.
    void reserve(size_t bytes);

    std::vector<uint8_t> buffer_;
    sbuff_t cursor_{};
};

// A whole packet: the 24-byte big-endian header, then (when there are fields) the two zero
// bytes and the fields; payload length 0 and no prefix when there are none.
std::vector<uint8_t> frame_packet(uint32_t letter, uint32_t transaction_id, uint32_t operation_id, uint32_t status,
                                  std::span<const uint8_t> fields);

}  // namespace irvos::testing
