// VeyraApi: the API context, device listing and the system clock.
#include "kit/veyra_api.h"

#include <syslog.h>

#include "kit/internal/system_log.h"
#include "kit/veyra_error.h"

namespace {

// The log sink of an API object made without a callback: error lines only, to the system log.
void doLog(void* /*logContext*/, irvos_log_level_t level, const char* text) {
    if (text != nullptr && level == IRVOS_LOG_LEVEL_ERROR) {
        irvos::kit::internal::write_system_log(LOG_ERR, std::string("Error: ") + text);
    }
}

void enumerateDeviceCallback(const char* url, void* urls) {
    if (url != nullptr) static_cast<std::set<std::string>*>(urls)->insert(url);
}

}  // namespace

std::shared_ptr<VeyraApi> VeyraApi::create(LogCallback logCallback) {
    const irvos_custom_log_t log{nullptr, logCallback != nullptr ? logCallback : doLog};
    irvos_api_t* context = nullptr;
    const irvos_error_t created = irvos_api_create(&context, nullptr, &log);
    if (created != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(created);
    try {
        return std::make_shared<VeyraApi>(Passkey{}, log, context);
    } catch (...) {
        irvos_api_destroy(context);
        throw;
    }
}

VeyraApi::~VeyraApi() {
    if (context_ != nullptr) irvos_api_destroy(context_);
}

std::set<std::string> VeyraApi::listDevices() const {
    std::set<std::string> urls;
    const irvos_error_t listed = irvos_enumerate_local_device_urls(context_, enumerateDeviceCallback, &urls);
    if (listed != IRVOS_ERROR_NO_ERROR) throw VeyraError::from(listed);
    return urls;
}

int64_t VeyraApi::getSystemClock() const noexcept {
    int64_t now = 0;
    irvos_system_clock(context_, &now);
    return now;
}
