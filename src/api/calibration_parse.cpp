// irvos_calibration_parse: the calibration points stored in a calibration blob. The blob comes
// from the tracker or from a database, so every offset and count in it is checked against its
// size before anything is read or handed out.
//
// Layout (little-endian 32-bit words): at 0 the table offset T; at T + 4 the point count N; at
// T + 8 + 40 k point k: x, y, left x, left y, left status, (unused), right x, right y, right
// status, (unused).
#include <cstdint>
#include <cstring>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_config.h"

using irvos::api::fail;
using irvos::api::Here;
using irvos::api::kConfigSource;

namespace {

constexpr uint64_t kMinimumSize = 8;
constexpr uint64_t kPointRecordSize = 40;

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t le_s32(const uint8_t* bytes) { return static_cast<int32_t>(le32(bytes)); }

float le_float(const uint8_t* bytes) {
    const uint32_t word = le32(bytes);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// The stored status codes: 1 valid and used, 0 valid but not used, anything else invalid.
irvos_calibration_point_status_t point_status(int32_t code) {
    switch (code) {
        case 1: return IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED;
        case 0: return IRVOS_CALIBRATION_POINT_STATUS_VALID_BUT_NOT_USED;
        default: return IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED;
    }
}

irvos_calibration_point_data_t point_at(const uint8_t* record) {
    irvos_calibration_point_data_t point{};
    point.point_xy[0] = le_float(record);
    point.point_xy[1] = le_float(record + 4);
    point.left_position_xy[0] = le_float(record + 8);
    point.left_position_xy[1] = le_float(record + 12);
    point.left_status = point_status(le_s32(record + 16));
    point.right_position_xy[0] = le_float(record + 24);
    point.right_position_xy[1] = le_float(record + 28);
    point.right_status = point_status(le_s32(record + 32));
    return point;
}

// Where the point table starts and how many points it holds, when both lie within the blob.
struct PointTable {
    const uint8_t* first = nullptr;
    int32_t count = -1;
};

PointTable point_table(const uint8_t* blob, uint64_t size) {
    const int32_t offset = le_s32(blob);
    if (offset < 0 || static_cast<uint64_t>(offset) + kMinimumSize > size) return {};
    const int32_t count = le_s32(blob + offset + 4);
    if (count < 0) return {};
    const uint64_t records_end = static_cast<uint64_t>(offset) + kMinimumSize + kPointRecordSize * static_cast<uint64_t>(count);
    if (records_end > size) return {};
    return {blob + offset + kMinimumSize, count};
}

}  // namespace

extern "C" irvos_error_t irvos_calibration_parse(irvos_api_t* api, const void* data, size_t size,
                                                 irvos_calibration_point_receiver_t receiver, void* user_data) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (api == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    if (data == nullptr || size < kMinimumSize || receiver == nullptr) {
        return fail(api, here, IRVOS_ERROR_INVALID_PARAMETER);
    }
    if (is_callback_in_progress(api)) return fail(api, here, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    const PointTable table = point_table(static_cast<const uint8_t*>(data), size);
    // A negative count, or a table that does not lie within the blob.
    if (table.count < 0) return fail(api, here, IRVOS_ERROR_OPERATION_FAILED);
    for (int32_t k = 0; k < table.count; ++k) {
        const irvos_calibration_point_data_t point = point_at(table.first + kPointRecordSize * static_cast<uint64_t>(k));
        receiver(&point, user_data);
    }
    return IRVOS_ERROR_NO_ERROR;
}
