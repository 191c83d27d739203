// tracker_create and tracker_destroy: the implementation by URL scheme, built in the caller's
// buffer.
#include <cstring>
#include <memory>
#include <new>

#include "modules/tracker/src/custom_tracker/tracker_custom.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"
#include "modules/tracker/src/tracker_log.h"

namespace {

constexpr const char* kLogFile = "tracker";

// Builds an implementation at the first suitably aligned address of the zeroed buffer.
using Construct = tracker_t* (*)(void* buffer, size_t size);

template <typename Tracker>
tracker_t* construct(void* buffer, size_t size) {
    void* at = std::align(alignof(Tracker), sizeof(Tracker), buffer, size);
    return at != nullptr ? new (at) Tracker() : nullptr;
}

struct Implementation {
    const char* scheme;
    size_t minimum_size;
    Construct construct;
};

// A plug-in tracker runs the library its URL names, so a URL that reaches tracker_create from
// outside (a tracker list, a peer, a device list) must be refused by the caller beforehand; the
// library itself must be a file that only its owner can change (plugin_library.h).
constexpr Implementation kImplementations[] = {
    {"irvos-itp://", TRACKER_ITP_BUFFER_SIZE, construct<tracker_itp_t>},
    {"iet-tcp://", TRACKER_ITP_BUFFER_SIZE, construct<tracker_itp_t>},
    {"irvos-custom://", TRACKER_CUSTOM_BUFFER_SIZE, construct<tracker_custom_t>},
};

const Implementation* implementation_for(const char* url) {
    for (const Implementation& implementation : kImplementations) {
        if (std::strncmp(url, implementation.scheme, std::strlen(implementation.scheme)) == 0) return &implementation;
    }
    return nullptr;
}

}  // namespace

extern "C" tracker_error_t tracker_create(tracker_t** out, const tracker_config_t* config,
                                          const tracker_custom_alloc_t* alloc, const tracker_custom_log_t* log,
                                          void* buffer, size_t buffer_size, tracker_on_connected_t on_connected,
                                          void* user_data) {
    using irvos::tracker::logged_error_ex;
    if (out == nullptr) {
        return logged_error_ex(log, TRACKER_ERROR_INVALID_PARAMETER, kLogFile, "tracker_create", __LINE__);
    }
    if (config == nullptr) {
        return logged_error_ex(log, TRACKER_ERROR_INVALID_PARAMETER, kLogFile, "tracker_create", __LINE__);
    }
    if (buffer == nullptr) {
        return logged_error_ex(log, TRACKER_ERROR_INVALID_PARAMETER, kLogFile, "tracker_create", __LINE__);
    }
    char url[TRACKER_URL_SIZE];
    std::memcpy(url, config->url, sizeof url);
    url[sizeof url - 1] = '\0';
    const Implementation* implementation = implementation_for(url);
    if (implementation == nullptr) return TRACKER_ERROR_INVALID_PARAMETER;
    if (buffer_size < implementation->minimum_size) {
        return logged_error_ex(log, TRACKER_ERROR_BUFFER_TOO_SMALL, kLogFile, "tracker_create", __LINE__);
    }
    std::memset(buffer, 0, implementation->minimum_size);
    tracker_t* tracker = implementation->construct(buffer, implementation->minimum_size);
    if (tracker == nullptr) return logged_error_ex(log, TRACKER_ERROR_INTERNAL, kLogFile, "tracker_create", __LINE__);
    const tracker_error_t initialized = tracker->initialize(config, alloc, log, on_connected, user_data);
    if (initialized != TRACKER_ERROR_NO_ERROR) {
        // Nothing stays behind: the buffer may be handed to tracker_create again.
        std::destroy_at(tracker);
        return logged_error_ex(log, initialized, kLogFile, "tracker_create", __LINE__);
    }
    *out = tracker;
    return TRACKER_ERROR_NO_ERROR;
}

extern "C" tracker_error_t tracker_destroy(tracker_t* tracker) {
    if (tracker == nullptr) return TRACKER_ERROR_INTERNAL;
    // A connection that fails to close is no reason to keep the object.
    (void)tracker->terminate();
    std::destroy_at(tracker);
    return TRACKER_ERROR_NO_ERROR;
}
