/* The big-endian byte cursor under the itp codec: a bounded view of a buffer that the caller
 * owns, written front to back or read front to back, never both rewound. Every primitive
 * moves all of its bytes or none; results are 0 on success and -1 when the bytes do not fit
 * (writes) or are not there (reads). */
#ifndef IRVOS_ITP_SBUFF_H
#define IRVOS_ITP_SBUFF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sbuff {
    uint32_t size;      /* capacity given when the buffer was bound */
    uint32_t free;      /* bytes that may still be written */
    uint32_t used;      /* bytes written (or bound for reading) and not yet read */
    uint32_t write_pos; /* offset of the next write */
    uint32_t read_pos;  /* offset of the next read */
    uint8_t* data;      /* the caller's buffer; the cursor never frees it */
} sbuff_t;

/* Binds for writing: size and free = capacity, the rest 0. Always 0. */
int sbuff_init_wr(sbuff_t* cursor, void* buffer, uint32_t capacity);
/* Binds for reading: size and used = byte count, the rest 0. Always 0. */
int sbuff_init_rd(sbuff_t* cursor, void* buffer, uint32_t byte_count);

int sbuff_write_data(sbuff_t* cursor, const void* source, uint32_t n);
/* Copies min(used, maximum) bytes and reports the count. Always 0. */
int sbuff_read_data(sbuff_t* cursor, void* destination, uint32_t* out_count, uint32_t maximum);

int sbuff_write_u8(sbuff_t* cursor, uint8_t value);
int sbuff_read_u8(sbuff_t* cursor, uint8_t* out);
int sbuff_write_s32(sbuff_t* cursor, int32_t value);
int sbuff_read_s32(sbuff_t* cursor, int32_t* out);
int sbuff_write_u32(sbuff_t* cursor, uint32_t value);
int sbuff_read_u32(sbuff_t* cursor, uint32_t* out);
int sbuff_write_s64(sbuff_t* cursor, int64_t value);
int sbuff_read_s64(sbuff_t* cursor, int64_t* out);
int sbuff_write_u64(sbuff_t* cursor, uint64_t value);
int sbuff_read_u64(sbuff_t* cursor, uint64_t* out);

/* Signed 16.16 fixed point: value x 65536 in single precision, truncated toward zero. Out of
 * [-32768, 32768) or NaN: the code 0x80000000. */
int sbuff_write_fixed16x16(sbuff_t* cursor, float value);
int sbuff_read_fixed16x16(sbuff_t* cursor, float* out);
/* Signed 22.42 fixed point: value x 2^42, truncated toward zero. Out of [-2^21, 2^21) or NaN:
 * the code 0x8000000000000000. */
int sbuff_write_fixed22x42(sbuff_t* cursor, double value);
int sbuff_read_fixed22x42(sbuff_t* cursor, double* out);

#ifdef __cplusplus
}
#endif

#endif
