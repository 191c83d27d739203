// Test fixture: a stream row built column by column with the codec's own encoders, framed as
// the stream packet of a given xds stream id.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "modules/tracker/src/itp/tests/wire.h"

namespace irvos::tracker::testing {

class Row {
public:
    using Fields = irvos::itp::testing::Fields;
    using Bytes = irvos::itp::testing::Bytes;

    Row& s64(uint32_t id, int64_t v) { return column([=](Fields& f) { f.column_s64(id, v); }); }
    Row& s32(uint32_t id, int32_t v) { return column([=](Fields& f) { f.column_s32(id, v); }); }
    Row& u32(uint32_t id, uint32_t v) { return column([=](Fields& f) { f.column_u32(id, v); }); }
    Row& real(uint32_t id, float v) { return column([=](Fields& f) { f.column_float(id, v); }); }
    Row& point2d(uint32_t id, double x, double y) { return column([=](Fields& f) { f.column_point2d(id, x, y); }); }
    Row& point3d(uint32_t id, double x, double y, double z) {
        return column([=](Fields& f) { f.column_point3d(id, x, y, z); });
    }
    Row& point3d_f(uint32_t id, float x, float y, float z) {
        return column([=](Fields& f) {
            tree_encode_xds_column(&f.cursor, id);
            tree_encode_point3d_f(&f.cursor, x, y, z);
        });
    }
    Row& blob(uint32_t id, Bytes data) {
        return column([id, data = std::move(data)](Fields& f) {
            f.column_blob(id, data.data(), static_cast<uint32_t>(data.size()));
        });
    }
    // Any column: `write` encodes the column node and its value.
    Row& column(std::function<void(Fields&)> write) {
        columns_.push_back(std::move(write));
        return *this;
    }
    Bytes packet_for(uint32_t xds_id) const {
        Fields f(1 << 16);
        tree_encode_xds_row(&f.cursor, static_cast<uint32_t>(columns_.size()));
        for (const auto& write : columns_) write(f);
        return irvos::itp::testing::stream_packet(xds_id, f.bytes());
    }

private:
    std::vector<std::function<void(Fields&)>> columns_;
};

}  // namespace irvos::tracker::testing
