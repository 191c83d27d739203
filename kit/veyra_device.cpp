// VeyraDevice: opening the device, its end of life and writing the display area.
#include "kit/veyra_device.h"

#include <syslog.h>

#include "kit/internal/loop_control.h"
#include "kit/internal/system_log.h"
#include "kit/veyra_error.h"
#include "platform/dispatch/queue.h"
#include "src/api/irvos_config.h"

VeyraDevice::VeyraDevice(Passkey, std::shared_ptr<VeyraApi> api, std::string url)
    : callbackQueue_(
          std::make_unique<irvos::dispatch::Queue>(irvos::dispatch::make_serial_queue("com.irvos.callbacks"))),
      loopControl_(std::make_shared<irvos::kit::internal::LoopControl>()),
      api_(std::move(api)),
      url_(std::move(url)) {}

std::shared_ptr<VeyraDevice> VeyraDevice::create(std::shared_ptr<VeyraApi> api, const std::string& url) {
    if (!api) throw VeyraError(VeyraError::invalidParameter);
    auto device = std::make_shared<VeyraDevice>(Passkey{}, api, url);
    const irvos_error_t created = irvos_device_create(api->context(), url.c_str(), &device->context_);
    if (created != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(created);  // no handle was made
    irvos_device_info_t info{};
    const irvos_error_t read = irvos_get_device_info(device->context_, &info);
    if (read != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(read);  // the object's end destroys the handle
    device->info_ = VeyraDeviceInfo(info);
    device->isConnected_ = true;
    device->startProcessingCallbacks();
    return device;
}

VeyraDevice::~VeyraDevice() {
    // The loop holds the device during each pass, so it is between passes now: it sees the
    // device gone (or is woken from its pause between reconnect attempts) and ends.
    loopControl_->stop();
    if (loopThread_.joinable()) {
        // The last owner may be the loop itself, at the end of a pass: it must not wait for
        // itself, it ends on its own right after.
        if (loopThread_.get_id() == std::this_thread::get_id()) {
            loopThread_.detach();
        } else {
            loopThread_.join();
        }
    }
    if (context_ != nullptr) irvos_device_destroy(context_);
}

void VeyraDevice::setDisplayArea(float width, float height, float offsetX) {
    irvos_geometry_mounting_t mounting{};
    const irvos_error_t read = irvos_get_geometry_mounting(context_, &mounting);
    if (read != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(read);
    irvos_display_area_t area{};
    const irvos_error_t computed =
        irvos_calculate_display_area_basic(api_->context(), width, height, offsetX, &mounting, &area);
    if (computed != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(computed);
    using irvos::kit::internal::float_text;
    irvos::kit::internal::write_system_log(LOG_NOTICE, "Setting display area for " + float_text(width) + ", " +
                                                           float_text(height) + " and offset " + float_text(offsetX));
    const irvos_error_t written = irvos_set_display_area(context_, &area);
    if (written != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(written);
}
