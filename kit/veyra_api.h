// The application-facing API object: it owns one API context of the client interface, lists
// the trackers of this computer and reads the system clock. Made with VeyraApi::create and held
// by std::shared_ptr; every VeyraDevice made with it keeps it alive.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "src/api/irvos_api.h"

class VeyraApi {
public:
    // Receives the client library's log lines (with a null log context), from any thread.
    using LogCallback = void (*)(void* logContext, irvos_log_level_t level, const char* text);

    // Without a callback the library's error lines go to the system log as "Error: <text>" and
    // every other line is dropped. Throws VeyraError when the context cannot be made.
    static std::shared_ptr<VeyraApi> create(LogCallback logCallback = nullptr);
    ~VeyraApi();
    VeyraApi(const VeyraApi&) = delete;
    VeyraApi& operator=(const VeyraApi&) = delete;

    // The context, for calls of the client interface on it.
    irvos_api_t* context() const noexcept { return context_; }

    // The device URLs of the trackers found (each once, no order). Throws VeyraError when the
    // listing fails.
    std::set<std::string> listDevices() const;

    // Microseconds on the system clock; 0 when it cannot be read.
    int64_t getSystemClock() const noexcept;

private:
    // Only create() makes objects, always held by std::shared_ptr.
    class Passkey {
        explicit Passkey() = default;
        friend class VeyraApi;
    };

public:
    VeyraApi(Passkey, irvos_custom_log_t log, irvos_api_t* context) noexcept : log_(log), context_(context) {}

private:
    irvos_custom_log_t log_;
    irvos_api_t* context_;
};
