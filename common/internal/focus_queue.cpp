#include "common/internal/focus_queue.h"

#include "platform/dispatch/internal/no_destructor.h"

namespace irvos::common::internal {

const irvos::dispatch::Queue& focus_queue() {
    // Never destroyed: scanning detectors hand it work until the process ends.
    static irvos::dispatch::internal::NoDestructor<irvos::dispatch::Queue> queue(
        irvos::dispatch::make_serial_queue("com.irvos.focus"));
    return queue.get();
}

}  // namespace irvos::common::internal
