/* The itp field codec: every value of a packet's payload is a typed field (one type byte, a
 * big-endian u32 length, the value); compound values are nodes (a prolog field whose value is
 * a node header, then the node's child fields). Encoders and decoders return 0 or -1; on
 * failure the cursor stays where the last successful primitive left it. Decoders print
 * "E: Expected field type %d, but got %d\n" to standard output when the type byte is not the
 * expected one, and nothing for other failures. Nothing here allocates: decoded strings and
 * blobs point into the payload buffer, and strings are terminated in place (the reading moves
 * the text one byte toward the front), so a payload is read once. */
#ifndef IRVOS_ITP_FIELD_H
#define IRVOS_ITP_FIELD_H

#include <stdint.h>

#include "modules/tracker/src/itp/sbuff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum field_type {
    FIELD_TYPE_S32 = 1,
    FIELD_TYPE_U32 = 2,
    FIELD_TYPE_FIXED16X16 = 3,
    FIELD_TYPE_FIXED22X42 = 4,
    FIELD_TYPE_PROLOG = 5,
    FIELD_TYPE_S64 = 6,
    FIELD_TYPE_U64 = 7,
    FIELD_TYPE_STRING = 20,
    FIELD_TYPE_BLOB = 21,
    FIELD_TYPE_S32_VECTOR = 22,
    FIELD_TYPE_U32_VECTOR = 23,
    FIELD_TYPE_FIXED16X16_VECTOR = 24,
    FIELD_TYPE_FIXED22X42_VECTOR = 25,
    FIELD_TYPE_STRING_VECTOR = 26
} field_type_t;

/* Type byte and length word; the smallest field (a 4-byte value or count) is 9 bytes. */
#define FIELD_HEADER_SIZE 5u
#define FIELD_MIN_SIZE 9u

/* Node header, the value of a prolog field: bits 0-15 node id, 16-27 child count (a nested
 * node counts as one child), 28-31 zero when written and ignored when read. */
#define FIELD_NODE_HEADER(child_count, node_id) ((((uint32_t)(child_count)) << 16) + (uint32_t)(node_id))
#define FIELD_NODE_ID(header) ((uint16_t)((header) & 0xFFFFu))
#define FIELD_NODE_CHILD_COUNT(header) ((uint16_t)(((header) >> 16) & 0xFFFu))

/* Node ids. */
#define TREE_NODE_LIST 256u
#define TREE_NODE_XDS_ROW 3000u
#define TREE_NODE_XDS_COLUMN 3001u
#define TREE_NODE_XDS_STCOL 5000u
#define TREE_NODE_XDS_STTYPE 5001u
#define TREE_NODE_CONFKEY 6000u
#define TREE_NODE_POINT2D 8000u
#define TREE_NODE_POINT3D 8001u
#define TREE_NODE_POINT3D_F 8002u
#define TREE_NODE_EXTENSION 9000u
#define TREE_NODE_KEYVALUEPAIR 10000u
#define TREE_NODE_U32_PAIR 11000u
#if defined(IRVOS_PLATMOD_BUILD)
#define TREE_NODE_LED_CONF 12000u /* the platform module's revision only */
#endif

/* The result of a peek; node id and child count are 0 unless the field is a prolog. */
typedef struct field_peek {
    uint8_t type;
    uint16_t node_id;
    uint16_t child_count;
} field_peek_t;

int field_encode_s32(sbuff_t* cursor, int32_t value);
int field_decode_s32(sbuff_t* cursor, int32_t* out);
int field_encode_u32(sbuff_t* cursor, uint32_t value);
int field_decode_u32(sbuff_t* cursor, uint32_t* out);
int field_encode_s64(sbuff_t* cursor, int64_t value);
int field_decode_s64(sbuff_t* cursor, int64_t* out);
int field_encode_u64(sbuff_t* cursor, uint64_t value);
int field_decode_u64(sbuff_t* cursor, uint64_t* out);
int field_encode_fixed16x16(sbuff_t* cursor, float value);
int field_decode_fixed16x16(sbuff_t* cursor, float* out);
int field_encode_fixed22x42(sbuff_t* cursor, double value);
int field_decode_fixed22x42(sbuff_t* cursor, double* out);
int field_encode_prolog(sbuff_t* cursor, uint32_t node_header);
int field_decode_prolog(sbuff_t* cursor, uint32_t* out_node_header);

/* A NUL-terminated text, written without its terminator; a null text fails. */
int field_encode_string(sbuff_t* cursor, const char* text);
/* *out points at the text inside the buffer, terminated in place. */
int field_decode_string(sbuff_t* cursor, const char** out);

/* With data null only the field's nine header bytes are written and the caller appends the
 * size bytes itself. */
int field_encode_blob(sbuff_t* cursor, const void* data, uint32_t size);
int field_decode_blob(sbuff_t* cursor, const uint8_t** out_data, uint32_t* out_size);

/* Vector decoders deliver min(count, capacity) elements, report that number, and read past
 * the rest so that the cursor ends after the field. */
int field_encode_s32_vector(sbuff_t* cursor, const int32_t* values, uint32_t count);
int field_decode_s32_vector(sbuff_t* cursor, int32_t* values, uint32_t* out_count, uint32_t capacity);
int field_encode_u32_vector(sbuff_t* cursor, const uint32_t* values, uint32_t count);
int field_decode_u32_vector(sbuff_t* cursor, uint32_t* values, uint32_t* out_count, uint32_t capacity);
int field_encode_fixed16x16_vector(sbuff_t* cursor, const float* values, uint32_t count);
int field_decode_fixed16x16_vector(sbuff_t* cursor, float* values, uint32_t* out_count, uint32_t capacity);
int field_encode_fixed22x42_vector(sbuff_t* cursor, const double* values, uint32_t count);
int field_decode_fixed22x42_vector(sbuff_t* cursor, double* values, uint32_t* out_count, uint32_t capacity);
int field_encode_string_vector(sbuff_t* cursor, const char* const* texts, uint32_t count);
/* The count is reported at once; a count above the capacity fails with nothing decoded. */
int field_decode_string_vector(sbuff_t* cursor, const char** texts, uint32_t* out_count, uint32_t capacity);

/* Looks at the next field without moving the cursor; fails with fewer than 9 bytes readable. */
int field_peek_next(sbuff_t* cursor, field_peek_t* out);
/* Moves past the next field, or past a whole node with all its descendants. Nodes nested
 * deeper than TREE_MAX_DEPTH levels fail. */
int tree_skip_next(sbuff_t* cursor);
/* Moves past the children of a node whose prolog has been read. */
int tree_node_skip_next(sbuff_t* cursor, uint32_t node_header);

/* Deepest nesting of nodes that skipping and configuration-key reading follow. */
#define TREE_MAX_DEPTH 32u

#ifdef __cplusplus
}
#endif

#endif
