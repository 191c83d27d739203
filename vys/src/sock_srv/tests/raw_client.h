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

    // Connects in `mode`, again when a loaded machine made the server drop a late handshake.
    transport_error_t connect(transport_mode_t mode) {
        transport_error_t result = transport_create(&transport_, region_.get(), kRegion,
                                                    "irvos-vysp://veyraservices", discard_transport_log, nullptr);
        for (int attempt = 0; result == TRANSPORT_ERROR_NO_ERROR && attempt < 5; ++attempt) {
            transport_disconnect(transport_);
            result = transport_connect(transport_, mode, 1'000'000);
            if (result != TRANSPORT_ERROR_INTERNAL && result != TRANSPORT_ERROR_CONNECTION_FAILED) break;
        }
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
    static constexpr size_t kRegion = 18'000;
    std::unique_ptr<uint8_t[]> region_ = std::make_unique<uint8_t[]>(kRegion);
    transport_t* transport_ = nullptr;
};

}  // namespace irvos::vys::testing
