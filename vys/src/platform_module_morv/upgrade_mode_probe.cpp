// One SCP state request on a connection of its own: {1, 0, 0, 2, 0, 0} as little-endian words,
// answered with {1, 1, 0, 2, status, payload size} and the payload.
#include "vys/src/platform_module_morv/upgrade_mode_probe.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"

namespace irvos::platmod {
namespace {

constexpr char kLocalScheme[] = "irvos-itp://";
constexpr size_t kScpHeaderSize = 24;
constexpr uint32_t kScpItemState = 2;
constexpr uint64_t kConnectTimeoutUs = 1'000'000;
constexpr auto kAnswerTimeout = std::chrono::seconds(3);
constexpr size_t kTransportRegionSize = 18'000;

uint32_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void put_word(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Transport lines are the probe's own business; a failed probe is reported by its caller.
void quiet(void*, transport_log_level_t, const char*) {}

// Closes and ends a connected or created transport.
struct TransportCloser {
    void operator()(transport_t* transport) const {
        transport_disconnect(transport);
        transport_destroy(transport);
    }
};

}  // namespace

std::optional<uint32_t> scp_state_from_answer(std::span<const uint8_t> answer) {
    if (answer.size() < kScpHeaderSize) return std::nullopt;
    if (word_at(answer, 0) != 1 || word_at(answer, 12) != kScpItemState) return std::nullopt;
    if (static_cast<int32_t>(word_at(answer, 16)) != 0) return std::nullopt;
    const uint32_t payload = word_at(answer, 20);
    if (payload < 4 || answer.size() - kScpHeaderSize < 4) return std::nullopt;
    return word_at(answer, kScpHeaderSize);
}

bool upgrade_mode_confirmed(const char* url) {
    if (url == nullptr || std::strncmp(url, kLocalScheme, sizeof kLocalScheme - 1) != 0) return false;
    std::unique_ptr<uint8_t[]> region(new (std::nothrow) uint8_t[kTransportRegionSize]);
    if (region == nullptr) return false;
    transport_t* created = nullptr;
    if (transport_create(&created, region.get(), kTransportRegionSize, url, quiet, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
        return false;
    }
    std::unique_ptr<transport_t, TransportCloser> transport(created);
    if (transport_connect(created, TRANSPORT_MODE_SCP, kConnectTimeoutUs) != TRANSPORT_ERROR_NO_ERROR) return false;
    uint8_t request[kScpHeaderSize] = {};
    put_word(request, 1);
    put_word(request + 12, kScpItemState);
    if (transport_send(created, request, sizeof request, 0) != TRANSPORT_ERROR_NO_ERROR) return false;

    std::vector<uint8_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (true) {
        if (answer.size() >= kScpHeaderSize && answer.size() >= kScpHeaderSize + word_at(answer, 20)) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        transport_t* waited[] = {created};
        const transport_error_t ready = transport_wait(waited, 1, static_cast<uint64_t>(left.count()), nullptr);
        if (ready != TRANSPORT_ERROR_NO_ERROR) break;
        size_t size = 0;
        const uint8_t* data = nullptr;
        if (transport_receive(created, &size, &data, nullptr) != TRANSPORT_ERROR_NO_ERROR) break;
        if (data != nullptr) answer.insert(answer.end(), data, data + size);
    }
    const std::optional<uint32_t> state = scp_state_from_answer(answer);
    return state == kScpStateUpgradeIdle || state == kScpStateUpgradeRunning;
}

}  // namespace irvos::platmod
