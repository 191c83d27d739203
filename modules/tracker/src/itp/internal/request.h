// A request under construction in a caller buffer: payload fields are chained, the first that
// does not fit spoils the request, and finish() writes the header and hands out the length.
#pragma once

#include <cstdint>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/itp_parser.h"

namespace irvos::itp {

class Request {
public:
    Request(void* buffer, uint32_t size) : ok_(eqp_opq_init(&queue_, buffer, size) == 0) {}

    Request& u32(uint32_t v) { return step(ok_ && eqp_opq_write_u32(&queue_, v) == 0); }
    Request& f16x16(float v) { return step(ok_ && eqp_opq_write_f16x16(&queue_, v) == 0); }
    // Calibration points and display corners travel as doubles.
    Request& f22x42(float v) { return step(ok_ && eqp_opq_write_f22x42(&queue_, double{v}) == 0); }
    Request& u32_arr(const uint32_t* v, uint32_t n) {
        return step(ok_ && (v || n == 0) && eqp_opq_write_u32_arr(&queue_, v, n) == 0);
    }
    Request& u32_pair(uint32_t a, uint32_t b) { return step(ok_ && eqp_opq_write_u32_pair(&queue_, a, b) == 0); }
    Request& string(const char* text) { return step(ok_ && text && eqp_opq_write_string(&queue_, text) == 0); }
    // The data is copied from the caller; null data is accepted only for an empty blob.
    Request& blob(const void* data, uint32_t size) {
        return step(ok_ && (data || size == 0) && eqp_opq_write_blob(&queue_, data, size) == 0);
    }
    Request& point3d(const float p[3]) {
        return step(ok_ && p && eqp_opq_write_point3d(&queue_, p[0], p[1], p[2]) == 0);
    }
    Request& list(uint32_t items, uint32_t attribute) {
        return step(ok_ && eqp_opq_write_list(&queue_, items, attribute) == 0);
    }

    uint32_t finish(uint32_t transaction_id, uint32_t operation_id, itp_response_definition_t* definition = nullptr) {
        if (!ok_) return 0;
        uint32_t length;
        eqp_opq_payload_len(&queue_, &length);
        const eqp_header_t header{EQP_TYPE_REQUEST, transaction_id, 0, operation_id, 0, length};
        if (eqp_opq_write_header(&queue_, &header) != 0) return 0;
        if (definition) itp_response_definition(operation_id, definition);
        return EQP_HEADER_SIZE + length;
    }

private:
    Request& step(bool ok) {
        ok_ = ok;
        return *this;
    }

    eqp_opq_t queue_;
    bool ok_;
};

}  // namespace irvos::itp
