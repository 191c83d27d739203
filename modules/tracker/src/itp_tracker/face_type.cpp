// The research build's face type: the tracker's current one (3300), choosing one (3310) and the
// names it offers (3320). Each is one request of the usual cycle; a failure is logged under the
// operation's name.
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include "modules/tracker/src/itp/itp_request_builders.h"

using irvos::tracker::kRequestTimeoutUs;

// The answer must be exactly one string; the name is cut to 63 characters.
tracker_error_t tracker_itp_t::get_face_type(char (*face_type)[TRACKER_FACE_TYPE_SIZE]) {
    if (face_type == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "get_face_type");
    return TRACKER_ITP_LOG(query_text(itp_face_type_get, face_type), "get_face_type");
}

tracker_error_t tracker_itp_t::set_face_type(const char* face_type) {
    if (face_type == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "set_face_type");
    const auto build = [face_type](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_face_type_set(id, face_type, buffer, capacity);
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build), "set_face_type");
}

// The answer must be one list of strings; the receiver gets each name in the list's order. More
// than ten names do not decode, and the request fails as any undecodable answer does.
tracker_error_t tracker_itp_t::enumerate_face_types(tracker_name_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "enumerate_face_types");
    return TRACKER_ITP_LOG(list_names(itp_face_type_enumerate, receiver, user_data), "enumerate_face_types");
}

#endif
