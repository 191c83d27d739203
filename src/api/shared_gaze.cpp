// The shared gaze stream as the advanced and internal families use it.
#include "src/api/internal/subscription_frame.h"

namespace irvos::api {

tracker_error_t start_shared_gaze_kept(irvos_device_t* device) {
    const tracker_error_t started = increment_need_gaze(device);
    // increment_need_gaze gives the user back on every refusal but an unreachable tracker; these
    // families keep the subscription after the tracker's internal error as well.
    if (started == TRACKER_ERROR_INTERNAL) ++device->gaze_users;
    return started;
}

}  // namespace irvos::api
