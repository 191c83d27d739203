// The queues' read and write wrappers: each forwards to the codec function of the same
// field type or node on the queue's payload cursor.
#include "modules/tracker/src/itp/eqp.h"

extern "C" {

// Every read here works on the one payload cursor that eqp_ipq_process sets up, so call these only
// after it has returned EQP_IPQ_PACKET, and in the order the sender wrote the fields. The wrapper
// keeps no position of its own and hands the codec's result back unchanged. Nothing checks q or
// the queue's state first.
int eqp_ipq_read_s32(eqp_ipq_t* q, int32_t* out) { return field_decode_s32(&q->payload_cursor, out); }
int eqp_ipq_read_u32(eqp_ipq_t* q, uint32_t* out) { return field_decode_u32(&q->payload_cursor, out); }
int eqp_ipq_read_s64(eqp_ipq_t* q, int64_t* out) { return field_decode_s64(&q->payload_cursor, out); }
int eqp_ipq_read_u64(eqp_ipq_t* q, uint64_t* out) { return field_decode_u64(&q->payload_cursor, out); }
int eqp_ipq_read_f16x16(eqp_ipq_t* q, float* out) { return field_decode_fixed16x16(&q->payload_cursor, out); }
int eqp_ipq_read_f22x42(eqp_ipq_t* q, double* out) { return field_decode_fixed22x42(&q->payload_cursor, out); }
// The caller supplies no text buffer, only a place for an address. A payload over 1024 bytes sits
// in allocator memory that eqp_ipq_release gives back, so finish with the text before releasing
// the packet.
int eqp_ipq_read_string(eqp_ipq_t* q, const char** out) { return field_decode_string(&q->payload_cursor, out); }
// Like the string read, this yields an address and a size instead of filling caller memory, so the
// same limit on lifetime applies.
int eqp_ipq_read_blob(eqp_ipq_t* q, const uint8_t** data, uint32_t* size) {
    return field_decode_blob(&q->payload_cursor, data, size);
}
// The array belongs to the caller, and cap is the only bound on it that the codec receives. It
// must not exceed what v really holds, since nothing here can compare the two.
int eqp_ipq_read_s32_arr(eqp_ipq_t* q, int32_t* v, uint32_t* n, uint32_t cap) {
    return field_decode_s32_vector(&q->payload_cursor, v, n, cap);
}
int eqp_ipq_read_u32_arr(eqp_ipq_t* q, uint32_t* v, uint32_t* n, uint32_t cap) {
    return field_decode_u32_vector(&q->payload_cursor, v, n, cap);
}
int eqp_ipq_read_f16x16_arr(eqp_ipq_t* q, float* v, uint32_t* n, uint32_t cap) {
    return field_decode_fixed16x16_vector(&q->payload_cursor, v, n, cap);
}
int eqp_ipq_read_f22x42_arr(eqp_ipq_t* q, double* v, uint32_t* n, uint32_t cap) {
    return field_decode_fixed22x42_vector(&q->payload_cursor, v, n, cap);
}
// Fills an array of text addresses, not of characters: cap limits the number of pointers and says
// nothing about the length of the texts.
int eqp_ipq_read_string_arr(eqp_ipq_t* q, const char** v, uint32_t* n, uint32_t cap) {
    return field_decode_string_vector(&q->payload_cursor, v, n, cap);
}
// From here the reads use the tree codec instead of the field codec, but on the same cursor, so
// node reads and plain field reads can be mixed as the payload's layout demands.
int eqp_ipq_read_u32_pair(eqp_ipq_t* q, uint32_t* a, uint32_t* b) { return tree_decode_u32_pair(&q->payload_cursor, a, b); }
// Yields just the item count and the attribute; the items are left for later reads. Both outputs
// are uint32_t pointers, so swapping them compiles silently.
int eqp_ipq_read_list(eqp_ipq_t* q, uint32_t* items, uint32_t* attribute) {
    return tree_decode_list(&q->payload_cursor, items, attribute);
}
int eqp_ipq_read_point2d(eqp_ipq_t* q, double* x, double* y) { return tree_decode_point2d(&q->payload_cursor, x, y); }
int eqp_ipq_read_point3d(eqp_ipq_t* q, double* x, double* y, double* z) {
    return tree_decode_point3d(&q->payload_cursor, x, y, z);
}
int eqp_ipq_read_point3d_f(eqp_ipq_t* q, float* x, float* y, float* z) {
    return tree_decode_point3d_f(&q->payload_cursor, x, y, z);
}
int eqp_ipq_read_xds_sttype(eqp_ipq_t* q, tree_xds_sttype_t* r) { return tree_decode_xds_sttype(&q->payload_cursor, r); }
int eqp_ipq_read_xds_stcol(eqp_ipq_t* q, tree_xds_stcol_t* r) { return tree_decode_xds_stcol(&q->payload_cursor, r); }
int eqp_ipq_read_extension(eqp_ipq_t* q, tree_extension_t* r) { return tree_decode_extension(&q->payload_cursor, r); }
int eqp_ipq_read_keyvaluepair(eqp_ipq_t* q, tree_keyvaluepair_t* r) {
    return tree_decode_keyvaluepair(&q->payload_cursor, r);
}
// Reports a column count only, so the caller drives the loop over the columns with further reads.
int eqp_ipq_read_xds_row(eqp_ipq_t* q, uint32_t* columns) { return tree_decode_xds_row(&q->payload_cursor, columns); }
int eqp_ipq_read_xds_column(eqp_ipq_t* q, uint32_t* id) { return tree_decode_xds_column(&q->payload_cursor, id); }
int eqp_ipq_read_confkey(eqp_ipq_t* q, tree_confkey_t* r) { return tree_decode_confkey(&q->payload_cursor, r); }

// Writes go through the payload cursor, which is separate from the header cursor. The header can
// therefore be written last, once eqp_opq_payload_len knows the length: 10 bytes of fields give
// 12, counting the two-byte prefix. In a queue set up over exactly 24 bytes each of these writes
// fails, so the result needs checking.
int eqp_opq_write_s32(eqp_opq_t* q, int32_t v) { return field_encode_s32(&q->payload_cursor, v); }
int eqp_opq_write_u32(eqp_opq_t* q, uint32_t v) { return field_encode_u32(&q->payload_cursor, v); }
int eqp_opq_write_s64(eqp_opq_t* q, int64_t v) { return field_encode_s64(&q->payload_cursor, v); }
int eqp_opq_write_u64(eqp_opq_t* q, uint64_t v) { return field_encode_u64(&q->payload_cursor, v); }
int eqp_opq_write_f16x16(eqp_opq_t* q, float v) { return field_encode_fixed16x16(&q->payload_cursor, v); }
int eqp_opq_write_f22x42(eqp_opq_t* q, double v) { return field_encode_fixed22x42(&q->payload_cursor, v); }
int eqp_opq_write_string(eqp_opq_t* q, const char* text) { return field_encode_string(&q->payload_cursor, text); }
// When a blob's header is written without its data, the raw bytes must follow through
// eqp_opq_write_mem before any other field, or the next field would land where the data belongs.
int eqp_opq_write_blob(eqp_opq_t* q, const void* data, uint32_t size) {
    return field_encode_blob(&q->payload_cursor, data, size);
}
int eqp_opq_write_s32_arr(eqp_opq_t* q, const int32_t* v, uint32_t n) {
    return field_encode_s32_vector(&q->payload_cursor, v, n);
}
int eqp_opq_write_u32_arr(eqp_opq_t* q, const uint32_t* v, uint32_t n) {
    return field_encode_u32_vector(&q->payload_cursor, v, n);
}
int eqp_opq_write_f16x16_arr(eqp_opq_t* q, const float* v, uint32_t n) {
    return field_encode_fixed16x16_vector(&q->payload_cursor, v, n);
}
int eqp_opq_write_f22x42_arr(eqp_opq_t* q, const double* v, uint32_t n) {
    return field_encode_fixed22x42_vector(&q->payload_cursor, v, n);
}
int eqp_opq_write_string_arr(eqp_opq_t* q, const char* const* v, uint32_t n) {
    return field_encode_string_vector(&q->payload_cursor, v, n);
}
int eqp_opq_write_u32_pair(eqp_opq_t* q, uint32_t a, uint32_t b) { return tree_encode_u32_pair(&q->payload_cursor, a, b); }
// Writes no items itself. The caller must follow with as many as it announced, because this layer
// does not compare the count with later writes.
int eqp_opq_write_list(eqp_opq_t* q, uint32_t items, uint32_t attribute) {
    return tree_encode_list(&q->payload_cursor, items, attribute);
}
int eqp_opq_write_point2d(eqp_opq_t* q, double x, double y) { return tree_encode_point2d(&q->payload_cursor, x, y); }
int eqp_opq_write_point3d(eqp_opq_t* q, double x, double y, double z) {
    return tree_encode_point3d(&q->payload_cursor, x, y, z);
}
int eqp_opq_write_point3d_f(eqp_opq_t* q, float x, float y, float z) {
    return tree_encode_point3d_f(&q->payload_cursor, x, y, z);
}
int eqp_opq_write_xds_sttype(eqp_opq_t* q, const tree_xds_sttype_t* r) {
    return tree_encode_xds_sttype(&q->payload_cursor, r);
}
int eqp_opq_write_xds_stcol(eqp_opq_t* q, const tree_xds_stcol_t* r) { return tree_encode_xds_stcol(&q->payload_cursor, r); }
int eqp_opq_write_extension(eqp_opq_t* q, const tree_extension_t* r) { return tree_encode_extension(&q->payload_cursor, r); }
int eqp_opq_write_keyvaluepair(eqp_opq_t* q, const tree_keyvaluepair_t* r) {
    return tree_encode_keyvaluepair(&q->payload_cursor, r);
}
// The count must be known before the columns are written, as it is an argument here and no wrapper
// goes back to change it.
int eqp_opq_write_xds_row(eqp_opq_t* q, uint32_t columns) { return tree_encode_xds_row(&q->payload_cursor, columns); }
int eqp_opq_write_xds_column(eqp_opq_t* q, uint32_t id) { return tree_encode_xds_column(&q->payload_cursor, id); }
int eqp_opq_write_confkey(eqp_opq_t* q, const tree_confkey_t* r) { return tree_encode_confkey(&q->payload_cursor, r); }

#if defined(IRVOS_PLATMOD_BUILD)
// Guarded by the same macro as the declarations in eqp.h, so a caller must be built with the same
// setting, or the pair is missing at compile or link time.
int eqp_ipq_read_led_conf(eqp_ipq_t* q, tree_led_conf_t* r) { return tree_decode_led_conf(&q->payload_cursor, r); }
int eqp_opq_write_led_conf(eqp_opq_t* q, const tree_led_conf_t* r) {
    return tree_encode_led_conf(&q->payload_cursor, r);
}
#endif

}  // extern "C"
