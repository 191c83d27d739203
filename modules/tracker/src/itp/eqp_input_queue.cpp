// The input packet queue: assembles packets from received bytes in blocks of any size. Small
// payloads go to the inline buffer, large ones to memory from the caller's allocator, and
// oversized ones are discarded as they arrive so that the stream stays in step.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/internal/cursor.h"

using namespace irvos::itp;

namespace {

void forget_payload(eqp_ipq_t& q) {
    sbuff_init_rd(&q.payload_cursor, q.inline_buffer, 0);
}

void release_heap_payload(eqp_ipq_t& q) {
    if (!q.heap_payload) return;
    if (q.free) {
        q.free(q.alloc_user_data, q.heap_payload);
    } else {
        std::free(q.heap_payload);
    }
    q.heap_payload = nullptr;
    forget_payload(q);
}

void consume_input(eqp_ipq_t& q, uint32_t n) {
    q.input += n;
    q.input_count -= n;
}

void start_skip(eqp_ipq_t& q) {
    q.skipped = 0;
    q.state = EQP_IPQ_STATE_SKIP;
}

// The header is complete: read its six words and decide where the payload goes. Returns true
// when the packet has no payload and is complete already.
bool finish_header(eqp_ipq_t& q) {
    const uint8_t* h = q.inline_buffer;
    q.type = load_be32(h);
    q.transaction_id = load_be32(h + 4);
    q.reserved = load_be32(h + 8);
    q.operation_id = load_be32(h + 12);
    q.status = load_be32(h + 16);
    q.payload_length = load_be32(h + 20);
    // A payload the owner did not give back would otherwise leak here.
    release_heap_payload(q);
    forget_payload(q);
    const uint32_t length = q.payload_length;
    if (length == 0) {
        q.state = EQP_IPQ_STATE_RESET;
        return true;
    }
    if (length > q.max_payload) {
        start_skip(q);
        return false;
    }
    if (length <= EQP_IPQ_INLINE_SIZE) {
        sbuff_init_wr(&q.payload_cursor, q.inline_buffer, EQP_IPQ_INLINE_SIZE);
    } else {
        void* memory = q.alloc ? q.alloc(q.alloc_user_data, length) : std::malloc(length);
        if (!memory) {  // no memory: the packet goes the way of an oversized one
            start_skip(q);
            return false;
        }
        q.heap_payload = static_cast<uint8_t*>(memory);
        sbuff_init_wr(&q.payload_cursor, q.heap_payload, length);
    }
    q.state = EQP_IPQ_STATE_PAYLOAD;
    return false;
}

}  // namespace

extern "C" {

int eqp_init(void) { return 0; }
int eqp_exit(void) { return 0; }

static const char s_eqp_version_string[] = "Jan  7 2018";
const char* eqp_get_version(void) { return s_eqp_version_string; }

int eqp_ipq_init(eqp_ipq_t* queue, uint32_t max_payload) {
    if (max_payload < EQP_IPQ_MIN_MAX_PAYLOAD) return -1;
    std::memset(queue, 0, sizeof *queue);
    queue->state = EQP_IPQ_STATE_RESET;
    queue->max_payload = max_payload;
    return 0;
}

int eqp_ipq_set_allocator(eqp_ipq_t* queue, eqp_alloc_func_t alloc, eqp_free_func_t free, void* user_data) {
    if (queue->alloc || queue->free || queue->alloc_user_data) return -1;
    if (!alloc || !free || queue->heap_payload) return -1;
    queue->alloc = alloc;
    queue->free = free;
    queue->alloc_user_data = user_data;
    return 0;
}

int eqp_ipq_append(eqp_ipq_t* queue, const void* bytes, uint32_t count) {
    queue->input = static_cast<const uint8_t*>(bytes);
    queue->input_count = bytes ? count : 0;
    return 0;
}

int eqp_ipq_process(eqp_ipq_t* queue) {
    eqp_ipq_t& q = *queue;
    while (q.input_count > 0) {
        switch (q.state) {
            case EQP_IPQ_STATE_RESET:
                sbuff_init_wr(&q.header_cursor, q.inline_buffer, EQP_HEADER_SIZE);
                q.state = EQP_IPQ_STATE_HEADER;
                break;
            case EQP_IPQ_STATE_HEADER: {
                const uint32_t n = std::min(q.input_count, q.header_cursor.free);
                sbuff_write_data(&q.header_cursor, q.input, n);
                consume_input(q, n);
                if (q.header_cursor.free == 0 && finish_header(q)) return EQP_IPQ_PACKET;
                break;
            }
            case EQP_IPQ_STATE_PAYLOAD: {
                sbuff_t& p = q.payload_cursor;
                const uint32_t n = std::min(q.input_count, q.payload_length - p.write_pos);
                sbuff_write_data(&p, q.input, n);
                consume_input(q, n);
                if (p.write_pos < q.payload_length) break;
                uint8_t first = 0, second = 0;
                const bool complete = get_u8(p, first) && get_u8(p, second);
                q.prefix = static_cast<uint16_t>((first << 8) | second);
                q.state = EQP_IPQ_STATE_RESET;
                return complete && q.prefix == 0 ? EQP_IPQ_PACKET : EQP_IPQ_BAD_PREFIX;
            }
            case EQP_IPQ_STATE_SKIP: {
                const uint32_t n = std::min(q.input_count, q.payload_length - q.skipped);
                consume_input(q, n);
                q.skipped += n;
                if (q.skipped < q.payload_length) break;
                q.state = EQP_IPQ_STATE_RESET;
                return EQP_IPQ_SKIPPED;
            }
            default:  // not a state of the queue: begin a new packet
                q.state = EQP_IPQ_STATE_RESET;
                break;
        }
    }
    return EQP_IPQ_NEED_MORE;
}

int eqp_ipq_release(eqp_ipq_t* queue) {
    release_heap_payload(*queue);
    return 0;
}

int eqp_ipq_peek_next(eqp_ipq_t* queue, field_peek_t* out) { return field_peek_next(&queue->payload_cursor, out); }
int eqp_ipq_skip_next(eqp_ipq_t* queue) { return tree_skip_next(&queue->payload_cursor); }

}  // extern "C"
