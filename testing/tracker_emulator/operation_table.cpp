// Looking up an operation's handler across the four families.
#include "testing/tracker_emulator/internal/operations.h"

namespace irvos::testing {

Handler find_operation(uint32_t id) {
    for (auto family : {device_operations(), stream_operations(), calibration_operations(), maintenance_operations(),
                        face_type_operations()}) {
        for (const Operation& op : family) {
            if (op.id == id) {
                return op.handle;
            }
        }
    }
    return nullptr;
}

}  // namespace irvos::testing
