#include "common/device_cache.h"

#include <syslog.h>

#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "common/system_log.h"
#include "platform/dispatch/internal/no_destructor.h"
#include "platform/dispatch/queue.h"

namespace {

struct CacheState {
    std::mutex apiMutex;
    bool apiTried = false;             // guarded by apiMutex
    std::shared_ptr<VeyraApi> api;     // guarded by apiMutex
    // Read and written only on syncQueue.
    std::map<std::string, std::shared_ptr<VeyraDevice>> devices;
    irvos::dispatch::Queue syncQueue = irvos::dispatch::make_serial_queue("com.irvos.devicecache");
};

// Never destroyed: cached devices run threads of their own until the process ends.
CacheState& state() {
    static irvos::dispatch::internal::NoDestructor<CacheState> instance;
    return instance.get();
}

}  // namespace

std::shared_ptr<VeyraApi> DeviceCache::api() {
    CacheState& cache = state();
    const std::lock_guard lock(cache.apiMutex);
    if (!cache.apiTried) {
        cache.apiTried = true;
        try {
            cache.api = VeyraApi::create();
        } catch (const VeyraError&) {
            irvos::common::write_system_log(LOG_ERR, "Unable to create veyra api");
        }
    }
    return cache.api;
}

void DeviceCache::setApi(std::shared_ptr<VeyraApi> api) {
    CacheState& cache = state();
    const std::lock_guard lock(cache.apiMutex);
    cache.apiTried = true;
    cache.api = std::move(api);
}

std::shared_ptr<VeyraDevice> DeviceCache::getDevice(const std::string& url) {
    CacheState& cache = state();
    // The error travels back as a value and is thrown on the caller's own thread.
    struct Found {
        std::shared_ptr<VeyraDevice> device;
        VeyraError error = VeyraError::noError;
    };
    Found found;
    try {
        found = cache.syncQueue.sync([&cache, &url]() -> Found {
            if (const auto cached = cache.devices.find(url); cached != cache.devices.end()) {
                return {cached->second};
            }
            std::shared_ptr<VeyraApi> shared = api();
            if (!shared) {
                return {nullptr, VeyraError::notAvailable};
            }
            try {
                std::shared_ptr<VeyraDevice> device = VeyraDevice::create(std::move(shared), url);
                cache.devices.emplace(url, device);
                return {device};
            } catch (const VeyraError& error) {
                return {nullptr, error};
            }
        });
    } catch (const std::exception& error) {
        // Anything else (a thread that cannot be started, memory) would escape onto the
        // caller's thread, a server's in the engine: it becomes the error callers handle.
        irvos::common::write_system_log(LOG_ERR, "Unable to open device " + url + ": " + error.what());
        throw VeyraError(VeyraError::internalError);
    }
    if (!found.device) {
        throw found.error;
    }
    return found.device;
}

void irvos::common::testing::reset_device_cache() {
    CacheState& cache = state();
    std::map<std::string, std::shared_ptr<VeyraDevice>> released;
    cache.syncQueue.sync([&cache, &released] { released.swap(cache.devices); });
    {
        const std::lock_guard lock(cache.apiMutex);
        cache.apiTried = false;
        cache.api = nullptr;
    }
    // The devices end here, on the caller's thread, not on the cache's queue.
}
