// The per-device head-pose thread. It lives from the tracker's connection to its end; until
// images are estimated it only waits for its exit event.
#include "vys/src/platform_module_morv/module_context.h"

namespace irvos::platmod {
namespace {

constexpr uint32_t kWaitUs = 100'000;

}  // namespace

int head_pose_processing_func(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* record = static_cast<platmod_device_t*>(context);
    while (sif_simp_event_timedwait(record->head_pose_exit_event, 0, kWaitUs) != 0) {
    }
    return 0;
}

}  // namespace irvos::platmod
