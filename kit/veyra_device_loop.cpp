// VeyraDevice's processing loop, on a worker thread of the device's own: wait for data, hand it
// to the callbacks, and after a failed pass reconnect at once and then every 5 seconds.
#include <pthread.h>

#include "kit/internal/loop_control.h"
#include "kit/veyra_device.h"

namespace {

constexpr std::chrono::seconds kReconnectPause{5};

}  // namespace

void VeyraDevice::startProcessingCallbacks() {
    loopThread_ = std::thread(processCallbacks, weak_from_this(), loopControl_);
}

// One pass: wait (at most 100 ms), then process. False when either failed: the connection is
// lost, and the delegates have been told once.
bool VeyraDevice::processOnce() {
    const irvos_error_t waited = irvos_wait_for_callbacks(nullptr, 1, &context_);
    if (waited == IRVOS_ERROR_NO_ERROR || waited == IRVOS_ERROR_TIMED_OUT) {
        const irvos_error_t processed = irvos_device_process_callbacks(context_);
        finishUnsubscriptions();
        if (processed == IRVOS_ERROR_NO_ERROR) return true;
    }
    if (isConnected_) {
        isConnected_ = false;
        notifyConnectionStateDelegates(false);
    }
    return false;
}

void VeyraDevice::connectionRestored() {
    if (!isConnected_) {
        isConnected_ = true;
        notifyConnectionStateDelegates(true);
    }
}

// The loop holds the device only weakly: each pass (and each reconnect attempt) takes it for
// its duration, so the device ends at the first moment no one else holds it, also while its
// tracker is away.
void VeyraDevice::processCallbacks(std::weak_ptr<VeyraDevice> weak,
                                   std::shared_ptr<irvos::kit::internal::LoopControl> control) {
    pthread_setname_np(pthread_self(), "veyra-device");
    bool reconnectFirst = false;
    for (;;) {
        while (reconnectFirst) {
            {
                const std::shared_ptr<VeyraDevice> device = weak.lock();
                if (!device) return;
                if (irvos_device_reconnect(device->context_) == IRVOS_ERROR_NO_ERROR) {
                    device->connectionRestored();
                    reconnectFirst = false;
                    break;
                }
            }
            if (!control->pause(kReconnectPause)) return;  // the device ended meanwhile
        }
        const std::shared_ptr<VeyraDevice> device = weak.lock();
        if (!device) return;
        reconnectFirst = !device->processOnce();
    }
}
