// The abstract transport: the operations every kind of transport offers, and the log function
// that every kind reports its failures through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/tracker/modules/transport/transport.h"

// Values of get_type().
inline constexpr int kTransportTypeSocket = 1;
inline constexpr int kTransportTypeSignal = 4;

struct transport_t {
    transport_t(transport_log_func_t log, void* log_user_data) : log_(log), log_user_(log_user_data) {}
    transport_t(const transport_t&) = delete;
    transport_t& operator=(const transport_t&) = delete;

    // Ends the object in place; the region stays the caller's and no descriptor is closed.
    virtual ~transport_t() = default;

    virtual transport_error_t connect(transport_mode_t mode, uint64_t timeout_us) = 0;
    virtual transport_error_t listen(transport_on_connect_t on_connect, transport_on_disconnect_t on_disconnect,
                                     void* user_data) = 0;
    virtual transport_error_t disconnect() = 0;
    virtual transport_error_t disconnect_send() = 0;
    virtual transport_error_t disconnect_client(int client) = 0;
    virtual transport_error_t send(const uint8_t* data, size_t size, int client) = 0;
    virtual transport_error_t receive(size_t* size, const uint8_t** data, int* client) = 0;
    virtual transport_error_t wait(uint64_t timeout_us) = 0;
    virtual transport_error_t cancel_wait() = 0;
    virtual int get_type() const = 0;
    virtual int get_client_id() const = 0;

    // Logs one failure as "<file>(<line>): error "<name>" (<code>) in function "<function>"" at
    // the error level and hands the error back. A line of 256 characters or more is dropped.
    transport_error_t report(const char* file, int line, transport_error_t error, const char* function) const;

    // Passes a warning text on at the warning level (same 256-character rule).
    void warn(const char* text) const;

private:
    transport_log_func_t log_;
    void* log_user_;
};

namespace irvos::transport {

// Printable name of an error code; "Unknown transport error" outside the table.
const char* error_name(int error);

// Passes one failure to `log` as "<file>(<line>): error "<name>" (<code>) in function
// "<function>"" at the error level; a line of 256 characters or more is dropped.
void log_failure(transport_log_func_t log, void* user_data, const char* file, int line, transport_error_t error,
                 const char* function);

// Runs `body`, turning any exception into TRANSPORT_ERROR_INTERNAL so that none crosses the
// C boundary.
template <typename Body>
transport_error_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return TRANSPORT_ERROR_INTERNAL;
    }
}

}  // namespace irvos::transport
