/* itp packet framing: the input packet queue, which assembles packets from received bytes
 * handed to it in blocks of any size, and the output packet queue, which lays a request out in
 * a caller buffer. A packet is a 24-byte header of six big-endian u32 (type letter,
 * transaction id, reserved, operation id, status, payload length), then the payload: two zero
 * bytes and the typed fields of field.h, or nothing at all (payload length 0). */
#ifndef IRVOS_ITP_EQP_H
#define IRVOS_ITP_EQP_H

#include <stdint.h>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/sbuff.h"
#include "modules/tracker/src/itp/tree.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EQP_HEADER_SIZE 24u
#define EQP_PAYLOAD_PREFIX_SIZE 2u
/* Payloads up to this size live in the queue's inline buffer; larger ones are allocated. */
#define EQP_IPQ_INLINE_SIZE 1024u
/* The smallest maximum payload an input queue accepts. */
#define EQP_IPQ_MIN_MAX_PAYLOAD 512u

/* Type letters. */
#define EQP_TYPE_REQUEST 81u      /* 'Q' */
#define EQP_TYPE_RESPONSE 82u     /* 'R' */
#define EQP_TYPE_STREAM 83u       /* 'S' */
#define EQP_TYPE_NOTIFICATION 78u /* 'N' */
#define EQP_TYPE_L 76u            /* 'L' */
#define EQP_TYPE_C 67u            /* 'C' */

typedef struct eqp_header {
    uint32_t type;
    uint32_t transaction_id;
    uint32_t reserved;
    uint32_t operation_id;
    uint32_t status;
    uint32_t payload_length;
} eqp_header_t;

typedef void* (*eqp_alloc_func_t)(void* user_data, uint32_t size);
typedef void (*eqp_free_func_t)(void* user_data, void* memory);

typedef enum eqp_ipq_state {
    EQP_IPQ_STATE_RESET = 0,
    EQP_IPQ_STATE_HEADER = 1,
    EQP_IPQ_STATE_PAYLOAD = 2,
    EQP_IPQ_STATE_SKIP = 3
} eqp_ipq_state_t;

typedef enum eqp_ipq_result {
    EQP_IPQ_NEED_MORE = 0,
    EQP_IPQ_PACKET = 1,   /* header fields and payload cursor describe a complete packet */
    EQP_IPQ_BAD_PREFIX = 2,/* consumed; the payload did not start with two zero bytes */
    EQP_IPQ_SKIPPED = 3   /* consumed without buffering: over the maximum, or no memory */
} eqp_ipq_result_t;

typedef struct eqp_ipq {
    uint32_t state;          /* eqp_ipq_state_t */
    uint32_t input_count;    /* received bytes not yet consumed */
    uint32_t skipped;        /* bytes of a skipped payload discarded so far */
    uint32_t max_payload;    /* largest payload accepted */
    const uint8_t* input;    /* next received byte */
    uint8_t* heap_payload;   /* payload memory from the allocator, or null */
    uint8_t inline_buffer[EQP_IPQ_INLINE_SIZE];
    sbuff_t header_cursor;   /* over the first 24 bytes of the inline buffer */
    sbuff_t payload_cursor;  /* over the payload; the field reads work on it */
    uint32_t type;
    uint32_t transaction_id;
    uint32_t reserved;
    uint32_t operation_id;
    uint32_t status;
    uint32_t payload_length;
    uint16_t prefix;         /* the payload's first two bytes, first byte high */
    eqp_alloc_func_t alloc;
    eqp_free_func_t free;
    void* alloc_user_data;
} eqp_ipq_t;

typedef struct eqp_opq {
    sbuff_t header_cursor;  /* bytes 0 to 23 of the caller's buffer */
    sbuff_t payload_cursor; /* bytes 26 on */
} eqp_opq_t;

/* Codec entries: the first two do nothing and return 0. */
int eqp_init(void);
int eqp_exit(void);
const char* eqp_get_version(void);

/* -1 when the maximum is under 512; else zeroes the queue and stores the maximum. */
int eqp_ipq_init(eqp_ipq_t* queue, uint32_t max_payload);
/* -1 when an allocator is already set, either function is missing, or a heap payload is held. */
int eqp_ipq_set_allocator(eqp_ipq_t* queue, eqp_alloc_func_t alloc, eqp_free_func_t free, void* user_data);
/* Makes the bytes the queue's input, replacing any input not yet consumed. Always 0. The bytes
 * must stay valid until eqp_ipq_process has consumed them. */
int eqp_ipq_append(eqp_ipq_t* queue, const void* bytes, uint32_t count);
/* Runs the assembly over the input; an eqp_ipq_result_t. Bytes after a completed packet stay
 * in the input for the next call. */
int eqp_ipq_process(eqp_ipq_t* queue);
/* Gives a heap payload back. Always 0. */
int eqp_ipq_release(eqp_ipq_t* queue);
int eqp_ipq_peek_next(eqp_ipq_t* queue, field_peek_t* out);
int eqp_ipq_skip_next(eqp_ipq_t* queue);

int eqp_ipq_read_s32(eqp_ipq_t* queue, int32_t* out);
int eqp_ipq_read_u32(eqp_ipq_t* queue, uint32_t* out);
int eqp_ipq_read_s64(eqp_ipq_t* queue, int64_t* out);
int eqp_ipq_read_u64(eqp_ipq_t* queue, uint64_t* out);
int eqp_ipq_read_f16x16(eqp_ipq_t* queue, float* out);
int eqp_ipq_read_f22x42(eqp_ipq_t* queue, double* out);
int eqp_ipq_read_string(eqp_ipq_t* queue, const char** out);
int eqp_ipq_read_blob(eqp_ipq_t* queue, const uint8_t** out_data, uint32_t* out_size);
int eqp_ipq_read_s32_arr(eqp_ipq_t* queue, int32_t* values, uint32_t* out_count, uint32_t capacity);
int eqp_ipq_read_u32_arr(eqp_ipq_t* queue, uint32_t* values, uint32_t* out_count, uint32_t capacity);
int eqp_ipq_read_f16x16_arr(eqp_ipq_t* queue, float* values, uint32_t* out_count, uint32_t capacity);
int eqp_ipq_read_f22x42_arr(eqp_ipq_t* queue, double* values, uint32_t* out_count, uint32_t capacity);
int eqp_ipq_read_string_arr(eqp_ipq_t* queue, const char** texts, uint32_t* out_count, uint32_t capacity);
int eqp_ipq_read_u32_pair(eqp_ipq_t* queue, uint32_t* out_first, uint32_t* out_second);
int eqp_ipq_read_list(eqp_ipq_t* queue, uint32_t* out_item_count, uint32_t* out_attribute);
int eqp_ipq_read_point2d(eqp_ipq_t* queue, double* x, double* y);
int eqp_ipq_read_point3d(eqp_ipq_t* queue, double* x, double* y, double* z);
int eqp_ipq_read_point3d_f(eqp_ipq_t* queue, float* x, float* y, float* z);
int eqp_ipq_read_xds_sttype(eqp_ipq_t* queue, tree_xds_sttype_t* record);
int eqp_ipq_read_xds_stcol(eqp_ipq_t* queue, tree_xds_stcol_t* record);
int eqp_ipq_read_extension(eqp_ipq_t* queue, tree_extension_t* record);
int eqp_ipq_read_keyvaluepair(eqp_ipq_t* queue, tree_keyvaluepair_t* record);
int eqp_ipq_read_xds_row(eqp_ipq_t* queue, uint32_t* out_column_count);
int eqp_ipq_read_xds_column(eqp_ipq_t* queue, uint32_t* out_column_id);
int eqp_ipq_read_confkey(eqp_ipq_t* queue, tree_confkey_t* record);
#if defined(IRVOS_PLATMOD_BUILD)
int eqp_ipq_read_led_conf(eqp_ipq_t* queue, tree_led_conf_t* record);
#endif

/* Size under 24 or exactly 25: -1. Size 24: a header-only request (every field write fails).
 * Otherwise zeroes bytes 0 to 25 and the payload cursor covers bytes 26 on. */
int eqp_opq_init(eqp_opq_t* queue, void* buffer, uint32_t size);
/* Bytes written to the payload + 2, or 0 when nothing was written. Always 0. */
int eqp_opq_payload_len(eqp_opq_t* queue, uint32_t* out_length);
int eqp_opq_write_header(eqp_opq_t* queue, const eqp_header_t* header);
/* Appends raw bytes (the data of a blob whose header was written without data). */
int eqp_opq_write_mem(eqp_opq_t* queue, const void* bytes, uint32_t count);

int eqp_opq_write_s32(eqp_opq_t* queue, int32_t value);
int eqp_opq_write_u32(eqp_opq_t* queue, uint32_t value);
int eqp_opq_write_s64(eqp_opq_t* queue, int64_t value);
int eqp_opq_write_u64(eqp_opq_t* queue, uint64_t value);
int eqp_opq_write_f16x16(eqp_opq_t* queue, float value);
int eqp_opq_write_f22x42(eqp_opq_t* queue, double value);
int eqp_opq_write_string(eqp_opq_t* queue, const char* text);
int eqp_opq_write_blob(eqp_opq_t* queue, const void* data, uint32_t size);
int eqp_opq_write_s32_arr(eqp_opq_t* queue, const int32_t* values, uint32_t count);
int eqp_opq_write_u32_arr(eqp_opq_t* queue, const uint32_t* values, uint32_t count);
int eqp_opq_write_f16x16_arr(eqp_opq_t* queue, const float* values, uint32_t count);
int eqp_opq_write_f22x42_arr(eqp_opq_t* queue, const double* values, uint32_t count);
int eqp_opq_write_string_arr(eqp_opq_t* queue, const char* const* texts, uint32_t count);
int eqp_opq_write_u32_pair(eqp_opq_t* queue, uint32_t first, uint32_t second);
int eqp_opq_write_list(eqp_opq_t* queue, uint32_t item_count, uint32_t attribute);
int eqp_opq_write_point2d(eqp_opq_t* queue, double x, double y);
int eqp_opq_write_point3d(eqp_opq_t* queue, double x, double y, double z);
int eqp_opq_write_point3d_f(eqp_opq_t* queue, float x, float y, float z);
int eqp_opq_write_xds_sttype(eqp_opq_t* queue, const tree_xds_sttype_t* record);
int eqp_opq_write_xds_stcol(eqp_opq_t* queue, const tree_xds_stcol_t* record);
int eqp_opq_write_extension(eqp_opq_t* queue, const tree_extension_t* record);
int eqp_opq_write_keyvaluepair(eqp_opq_t* queue, const tree_keyvaluepair_t* record);
int eqp_opq_write_xds_row(eqp_opq_t* queue, uint32_t column_count);
int eqp_opq_write_xds_column(eqp_opq_t* queue, uint32_t column_id);
int eqp_opq_write_confkey(eqp_opq_t* queue, const tree_confkey_t* record);
#if defined(IRVOS_PLATMOD_BUILD)
int eqp_opq_write_led_conf(eqp_opq_t* queue, const tree_led_conf_t* record);
#endif

#ifdef __cplusplus
}
#endif

#endif
