// One command connection's side of the itp protocol, independent of how its bytes arrive: it
// takes the client's bytes in pieces of any size, assembles requests, answers each through its
// host, and keeps the connection's subscriptions and enabled extensions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "modules/tracker/src/itp/eqp.h"
#include "testing/tracker_emulator/faults.h"
#include "testing/tracker_emulator/request_log.h"
#include "testing/tracker_emulator/internal/session_host.h"

namespace irvos::testing {

class EmulatorCore;

class CommandSession : public std::enable_shared_from_this<CommandSession> {
public:
    CommandSession(std::shared_ptr<EmulatorCore> core, std::weak_ptr<SessionHost> host, uint64_t address,
                   uint64_t id, Way way);
    ~CommandSession();
    CommandSession(const CommandSession&) = delete;
    CommandSession& operator=(const CommandSession&) = delete;

    // Bytes from the client; one caller at a time.
    void feed(std::span<const uint8_t> bytes);
    // Bytes to the client, through the host.
    void send(std::span<const uint8_t> bytes, WriteMode mode = WriteMode::kWhole);

    uint64_t id() const { return id_; }
    uint64_t address() const { return address_; }
    Way way() const { return way_; }
    const std::weak_ptr<SessionHost>& host() const { return host_; }

    // Subscriptions as a mask of stream bits (stream_catalog.h); read from any thread.
    uint32_t subscriptions() const { return subscriptions_.load(); }
    void subscribe(int bit) { subscriptions_.fetch_or(1u << bit); }
    void unsubscribe(int bit) { subscriptions_.fetch_and(~(1u << bit)); }

    // Extensions the client enabled on this connection; touched only by the feeding thread.
    bool extension_enabled(uint32_t id) const { return extensions_.count(id) != 0; }
    void enable_extension(uint32_t id) { extensions_.insert(id); }

private:
    void handle_packet();
    void answer(uint32_t transaction_id, uint32_t operation, uint32_t status, std::span<const uint8_t> fields);
    // Sends an answer with the rows that follow it in its write (OperationFault::streams_after).
    void send_answer(std::vector<uint8_t> packet, const OperationFault& fault);

    std::shared_ptr<EmulatorCore> core_;
    std::weak_ptr<SessionHost> host_;
    uint64_t address_;
    uint64_t id_;
    Way way_;
    std::unique_ptr<eqp_ipq_t> queue_;
    std::atomic<uint32_t> subscriptions_{0};
    std::set<uint32_t> extensions_;
};

}  // namespace irvos::testing
