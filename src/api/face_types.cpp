// The research build's face types (advanced family): the names the tracker offers, the current
// one, and choosing one.
#include "src/api/irvos_advanced.h"

#if defined(IRVOS_RESEARCH_BUILD)

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"

using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kAdvancedSource;
using irvos::api::locked;
using irvos::api::refusal;

namespace {

// A tracker that cannot switch its face type now (its bad-state answer) fails the operation.
irvos_error_t from_set_answer(tracker_error_t answer) {
    return answer == TRACKER_ERROR_BAD_STATE ? IRVOS_ERROR_OPERATION_FAILED : from_tracker(answer);
}

}  // namespace

// The receiver runs as a callback, so it cannot call into the interface.
extern "C" irvos_error_t irvos_enumerate_face_types(irvos_device_t* device, irvos_face_type_receiver_t receiver,
                                                    void* user_data) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, receiver); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        CallbackInProgressScope in_callback(device->api);
        return from_tracker(tracker_enumerate_face_types(device->tracker, receiver, user_data));
    });
}

extern "C" irvos_error_t irvos_get_face_type(irvos_device_t* device, char face_type[IRVOS_FACE_TYPE_SIZE]) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, face_type); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    static_assert(IRVOS_FACE_TYPE_SIZE == TRACKER_FACE_TYPE_SIZE);
    return locked(device, here, [&] {
        return from_tracker(
            tracker_get_face_type(device->tracker, reinterpret_cast<char(*)[TRACKER_FACE_TYPE_SIZE]>(face_type)));
    });
}

extern "C" irvos_error_t irvos_set_face_type(irvos_device_t* device, const char* face_type) {
    const Here here = IRVOS_HERE(kAdvancedSource);
    if (const irvos_error_t refused = refusal(device, here, face_type); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return locked(device, here, [&] { return from_set_answer(tracker_set_face_type(device->tracker, face_type)); });
}

#endif
