// Face types: the current one (3300), choosing one of the list (3310, announced to every command
// connection with the notification 3330 once answered) and the list (3320).
#include "modules/tracker/src/itp/eqp.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::testing {
namespace {

constexpr uint32_t kFaceTypeChanged = 3330;

uint32_t face_type_get(Request& r) {
    r.out.string(r.core.with_state([](const TrackerState& s) { return s.face_type; }));
    return status::kOk;
}

// A name the tracker does not offer is refused as an invalid parameter.
uint32_t face_type_set(Request& r) {
    const std::string name = r.in.string();
    if (!r.in.ok()) {
        return status::kInvalidPayload;
    }
    const bool offered = r.core.with_state([&](TrackerState& s) {
        for (const std::string& offered_name : s.face_types) {
            if (offered_name == name) {
                s.face_type = name;
                return true;
            }
        }
        return false;
    });
    if (!offered) {
        return status::kInvalidParameter;
    }
    FieldWriter announced;
    announced.string(name);
    r.after_answer = frame_packet(EQP_TYPE_NOTIFICATION, 0, kFaceTypeChanged, status::kOk, announced.bytes());
    return status::kOk;
}

uint32_t face_type_list(Request& r) {
    r.core.with_state([&](const TrackerState& s) { r.out.string_vector(s.face_types); });
    return status::kOk;
}

constexpr Operation kOperations[] = {
    Operation{3300, face_type_get},
    Operation{3310, face_type_set},
    Operation{3320, face_type_list},
};

}  // namespace

std::span<const Operation> face_type_operations() { return kOperations; }

}  // namespace irvos::testing
