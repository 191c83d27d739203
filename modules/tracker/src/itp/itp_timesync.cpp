// The 18-byte time-synchronisation packet, in the host's byte order and without itp framing.
#include <cstring>

#include "modules/tracker/src/itp/itp_parser.h"

namespace {

// Packs and unpacks the packet with the type at offset 0, the sequence at 4 and the payload from
// 8. Both request functions share one builder, which zeroes everything after the sequence and
// returns the packet size, or 0 without touching the buffer if it is null or too small. The parser
// accepts just the exact size and the two known types.
uint32_t build(uint32_t type, uint32_t sequence, void* buffer, uint32_t buffer_size) {
    if (!buffer || buffer_size < ITP_TIMESYNC_PACKET_SIZE) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, ITP_TIMESYNC_PACKET_SIZE);
    std::memcpy(bytes, &type, 4);
    std::memcpy(bytes + 4, &sequence, 4);
    return ITP_TIMESYNC_PACKET_SIZE;
}

}  // namespace

extern "C" {

uint32_t itp_timesync_timestamp(uint32_t sequence, void* buffer, uint32_t buffer_size) {
    return build(ITP_TIMESYNC_TYPE_TIMESTAMP, sequence, buffer, buffer_size);
}

uint32_t itp_timesync_version(uint32_t sequence, void* buffer, uint32_t buffer_size) {
    return build(ITP_TIMESYNC_TYPE_VERSION, sequence, buffer, buffer_size);
}

itp_parser_error_t itp_timesync_parse(const void* bytes, uint32_t count, itp_timesync_packet_t* out) {
    if (!bytes || !out) return ITP_PARSER_ERROR_INVALID_PARAMETER;
    if (count != ITP_TIMESYNC_PACKET_SIZE) return ITP_PARSER_ERROR_PROTOCOL;
    const auto* b = static_cast<const uint8_t*>(bytes);
    uint32_t type, sequence;
    // memcpy lets the packet start at any alignment.
    std::memcpy(&type, b, 4);
    std::memcpy(&sequence, b + 4, 4);
    if (type != ITP_TIMESYNC_TYPE_TIMESTAMP && type != ITP_TIMESYNC_TYPE_VERSION) return ITP_PARSER_ERROR_PROTOCOL;
    out->type = type;
    out->sequence = sequence;
    // Only the fields of the received type are filled; those of the other type keep the caller's
    // values.
    if (type == ITP_TIMESYNC_TYPE_TIMESTAMP) {
        std::memcpy(&out->seconds, b + 8, 4);
        std::memcpy(&out->microseconds, b + 12, 4);
    } else {
        std::memcpy(out->version, b + 8, 4);
    }
    return ITP_PARSER_ERROR_NO_ERROR;
}

}  // extern "C"
