// The output packet queue: lays a request out in a caller buffer (header, two zero bytes,
// fields).
#include <cstring>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/internal/cursor.h"

using namespace irvos::itp;

extern "C" {

// Both cursors view the same caller buffer, which must outlive the queue. On failure the queue is
// zeroed, leaving no free bytes, so a later header write fails too.
int eqp_opq_init(eqp_opq_t* queue, void* buffer, uint32_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    // One byte past the header cannot hold the two-byte prefix, and size - fields_start below
    // would wrap to a huge capacity.
    if (!bytes || size < EQP_HEADER_SIZE || size == EQP_HEADER_SIZE + 1) {
        std::memset(queue, 0, sizeof *queue);
        return -1;
    }
    sbuff_init_wr(&queue->header_cursor, bytes, EQP_HEADER_SIZE);
    if (size == EQP_HEADER_SIZE) {
        std::memset(bytes, 0, EQP_HEADER_SIZE);
        sbuff_init_wr(&queue->payload_cursor, bytes + EQP_HEADER_SIZE, 0);
        return 0;
    }
    const uint32_t fields_start = EQP_HEADER_SIZE + EQP_PAYLOAD_PREFIX_SIZE;
    // No later write touches the prefix, because the payload cursor starts behind it. The input
    // queue answers a nonzero prefix with EQP_IPQ_BAD_PREFIX.
    std::memset(bytes, 0, fields_start);
    sbuff_init_wr(&queue->payload_cursor, bytes + fields_start, size - fields_start);
    return 0;
}

int eqp_opq_payload_len(eqp_opq_t* queue, uint32_t* out_length) {
    // The cursor counts field bytes only: one 9-byte field reports 11, while no fields report 0, a
    // packet that ends with its header.
    const uint32_t written = queue->payload_cursor.write_pos;
    *out_length = written ? written + EQP_PAYLOAD_PREFIX_SIZE : 0;
    return 0;
}

int eqp_opq_write_header(eqp_opq_t* queue, const eqp_header_t* header) {
    sbuff_t& s = queue->header_cursor;
    put_u32(s, header->type);
    put_u32(s, header->transaction_id);
    put_u32(s, header->reserved);
    put_u32(s, header->operation_id);
    put_u32(s, header->status);
    // Testing the last write is enough: a failed put_u32 leaves the free count unchanged, so the
    // ones after it fail as well.
    return put_u32(s, header->payload_length) ? 0 : -1;
}

int eqp_opq_write_mem(eqp_opq_t* queue, const void* bytes, uint32_t count) {
    return sbuff_write_data(&queue->payload_cursor, bytes, count);
}

}  // extern "C"
