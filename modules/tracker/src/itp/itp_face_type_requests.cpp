// The research build's face-type requests: read the tracker's face type, choose one, list them.
#include "modules/tracker/src/itp/itp_request_builders.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include "modules/tracker/src/itp/internal/request.h"

using irvos::itp::Request;

extern "C" {

// Each function builds one request in the caller's buffer and returns its full length, header
// included, or 0 when it does not fit. The two queries have no payload and can also describe their
// answer through definition.
uint32_t itp_face_type_get(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                           itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 3300, definition);
}

uint32_t itp_face_type_set(uint32_t transaction_id, const char* name, void* buffer, uint32_t buffer_size) {
    // A null name spoils the request and gives 0.
    return Request(buffer, buffer_size).string(name).finish(transaction_id, 3310);
}

uint32_t itp_face_type_enumerate(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                 itp_response_definition_t* definition) {
    return Request(buffer, buffer_size).finish(transaction_id, 3320, definition);
}

}  // extern "C"

#endif
