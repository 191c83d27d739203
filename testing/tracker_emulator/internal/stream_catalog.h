// The data streams the emulated tracker can produce, by xds stream id, with the columns their
// rows carry: what 1200 and 1210 list and what the row builders write.
#pragma once

#include <cstdint>
#include <span>

namespace irvos::testing {

struct ColumnInfo {
    uint32_t id;
    const char* name;
    const char* type;     // the field or node the column's value is written as
    uint32_t field_type;  // its field type byte (5 for a node)
};

struct StreamInfo {
    uint32_t xds_id;
    const char* name;
    const char* description;
    std::span<const ColumnInfo> columns;
};

inline constexpr uint32_t kXdsGaze = 1280;
inline constexpr uint32_t kXdsImage = 1281;
inline constexpr uint32_t kXdsCleanIr = 1282;
inline constexpr uint32_t kXds1283 = 1283;
inline constexpr uint32_t kXdsPresence = 1284;
inline constexpr uint32_t kXdsWearable = 1285;
inline constexpr uint32_t kXdsDiagnosticsImage = 1286;
inline constexpr uint32_t kXdsDigitalSyncport = 1287;
inline constexpr uint32_t kXdsCustom = 6000;

// Null for a stream the emulator cannot produce.
const StreamInfo* find_stream(uint32_t xds_id);
std::span<const StreamInfo> known_streams();
// The stream's bit in a subscription mask, or -1.
int stream_bit(uint32_t xds_id);

}  // namespace irvos::testing
