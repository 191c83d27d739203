// The client-runtime objects that every part of one process shares: one VeyraApi, and one
// VeyraDevice per tracker URL, opened the first time somebody asks for that URL and handed to
// every later caller. A tracker is thus opened at most once per process through the cache.
// Everything in it lives until the process ends.
#pragma once

#include <memory>
#include <string>

#include "kit/veyra.h"

class DeviceCache {
public:
    DeviceCache() = default;

    // The shared API object, made on the first call without a log callback; nothing when that
    // failed ("Unable to create veyra api" in the system log; not tried again). From any
    // thread.
    static std::shared_ptr<VeyraApi> api();
    // Replaces the shared API object (nothing is allowed). Devices already cached keep theirs.
    static void setApi(std::shared_ptr<VeyraApi> api);

    // The device cached for `url` (compared byte for byte), or a new one opened with the
    // shared API object and cached. Throws the VeyraError of the device's creation, and then
    // caches nothing, so a later call tries again; throws VeyraError::notAvailable without the
    // shared API object. Any other failure (a thread that cannot be started, memory) is
    // logged ("Unable to open device <url>: <reason>") and thrown as
    // VeyraError::internalError, also caching nothing. Calls from any thread are served one at
    // a time on the serial queue
    // "com.irvos.devicecache" (a creation waits for the tracker's connection); never call it
    // from work that runs on that queue.
    static std::shared_ptr<VeyraDevice> getDevice(const std::string& url);
};

namespace irvos::common::testing {

// For tests, which share the one cache of their process: forgets the shared API object (the
// next DeviceCache::api() makes a new one) and releases every cached device, so that the next
// test starts from an empty cache. Never call it while another thread uses the cache.
void reset_device_cache();

}  // namespace irvos::common::testing
