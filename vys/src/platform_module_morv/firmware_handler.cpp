// The firmware upgrade handler without packages: every registered tracker is up to date, so no
// upload ever starts and the state callback is never called.
#include "vys/src/platform_module_morv/firmware_handler.h"

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "vys/src/platform_module_morv/module_log.h"

struct fwupg_t {
    std::mutex mutex;
    bool allowed = false;               // under mutex
    std::set<std::string> registered;   // used by the update thread only
    std::string folder;
    platmod_logging_t logging{};
};

fwupg_t* fwupg_create(const char* folder, bool allowed, fwupg_state_callback_t /*callback*/, void* /*context*/,
                      platmod_logging_t logging) {
    if (folder == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Failed to create firmware upgrade handler: pkg_path is NULL.");
        return nullptr;
    }
    auto* handler = new (std::nothrow) fwupg_t;
    if (handler == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Allocation failed during fwupg_create");
        return nullptr;
    }
    handler->allowed = allowed;
    handler->folder = folder;
    handler->logging = logging;
    return handler;
}

void fwupg_destroy(fwupg_t* handler) { delete handler; }

void fwupg_set_fw_upgrade_allowed(fwupg_t* handler, bool allowed) {
    if (handler == nullptr) return;
    std::lock_guard lock(handler->mutex);
    handler->allowed = allowed;
}

bool fwupg_get_fw_upgrade_allowed(fwupg_t* handler) {
    if (handler == nullptr) return false;
    std::lock_guard lock(handler->mutex);
    return handler->allowed;
}

bool fwupg_device_plugged_in(fwupg_t* handler, const char* url) {
    if (handler == nullptr || url == nullptr) return false;
    try {
        handler->registered.insert(url);
    } catch (...) {  // no memory for the entry: the tracker is not registered
        return false;
    }
    return true;
}

uint32_t fwupg_device_upgrade_if_necessary(fwupg_t* handler, const char* url, const char* /*installed_version*/) {
    if (handler == nullptr || url == nullptr || handler->registered.count(url) == 0) return FWUPG_NOT_REGISTERED;
    return FWUPG_UP_TO_DATE;
}
