// Test helper: a client of the engine's service socket made of the transport alone, which
// connects again when a loaded machine made the server drop a late handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "modules/tracker/modules/transport/transport.h"

namespace irvos::vys::testing {

inline void discard_transport_log(void*, transport_log_level_t, const char*) {}

// A client of the service socket: the transport alone.
class RawClient {
public:
    ~RawClient() { close(); }

    // Connects in `mode`. The server gives a new client only a few milliseconds for its hello and
    // drops one that was late (its thread lost the processor after connect() on a loaded
    // machine); like a real client, this one then connects again, for up to 30 s.
    transport_error_t connect(transport_mode_t mode) {
        transport_error_t result = transport_create(&transport_, region_.get(), kRegion,
                                                    "irvos-vysp://veyraservices", discard_transport_log, nullptr);
        if (result != TRANSPORT_ERROR_NO_ERROR) return result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            transport_disconnect(transport_);
            result = transport_connect(transport_, mode, 1'000'000);
        } while (dropped_handshake(result) && std::chrono::steady_clock::now() < deadline);
        return result;
    }
    int id() const { return transport_get_client_id(transport_); }
    transport_t* transport() const { return transport_; }
    bool send(const std::string& text) {
        return transport_send(transport_, text.data(), text.size(), 0) == TRANSPORT_ERROR_NO_ERROR;
    }
    // Reads until `count` bytes came; what came (less when the connection ended or time ran out).
    std::string read(size_t count) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
            transport_error_t waited = transport_wait(&transport_, 1, 50'000, nullptr);
            if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
            size_t size = 0;
            const uint8_t* data = nullptr;
            int ignored = 0;
            if (waited != TRANSPORT_ERROR_NO_ERROR ||
                transport_receive(transport_, &size, &data, &ignored) != TRANSPORT_ERROR_NO_ERROR) {
                break;
            }
            text.append(reinterpret_cast<const char*>(data), size);
        }
        return text;
    }
    void close() {
        if (transport_ != nullptr) {
            transport_disconnect(transport_);
            transport_destroy(transport_);
            transport_ = nullptr;
        }
    }

private:
    // The outcomes of a handshake the server did not finish: the hello met a closed connection,
    // the answer did not come, or the connection closed before it.
    static bool dropped_handshake(transport_error_t result) {
        return result == TRANSPORT_ERROR_CONNECTION_FAILED || result == TRANSPORT_ERROR_TIMED_OUT ||
               result == TRANSPORT_ERROR_INTERNAL;
    }

    static constexpr size_t kRegion = 18'000;
    std::unique_ptr<uint8_t[]> region_ = std::make_unique<uint8_t[]>(kRegion);
    transport_t* transport_ = nullptr;
};

}  // namespace irvos::vys::testing
