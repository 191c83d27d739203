// Test helper: an engine-service client connected to the fake engine, with the retries a loaded
// machine needs.
#pragma once

#include <chrono>

#include "src/core/services.h"

namespace irvos::testing {

inline constexpr std::chrono::milliseconds kEnginePatience{10'000};
inline constexpr const char kTrackerUrl[] = "irvos-itp://IRVOS-MRV40-000000001";

// services_init, tried again a few times: on a loaded machine the transport's server may drop
// a new connection whose handshake came late, which fails that attempt.
inline services_error_t init_with_retries(irvos_api_t* api, services_context_t* context, const char* url) {
    services_error_t result = SERVICES_ERROR_NOT_AVAILABLE;
    for (int attempt = 0; attempt < 5 && result != SERVICES_ERROR_NO_ERROR; ++attempt) {
        result = services_init(api, context, url);
    }
    return result;
}

// services_reconnect, tried again the same way.
inline services_error_t reconnect_with_retries(services_context_t* context) {
    services_error_t result = SERVICES_ERROR_NOT_AVAILABLE;
    for (int attempt = 0; attempt < 5 && result != SERVICES_ERROR_NO_ERROR; ++attempt) {
        result = services_reconnect(context);
    }
    return result;
}

}  // namespace irvos::testing
