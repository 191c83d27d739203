// What clients did to the fake engine, in arrival order: connections, the requests they sent
// with the fields tests look at, frames the parser refused, and disconnections. Thread-safe;
// the waits let a test wait for an event instead of sleeping. A request is logged before its
// answer is queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "modules/vysp/vysp_enums.h"
#include "testing/fake_engine/fake_engine_config.h"

namespace irvos::testing {

enum class ClientEventKind : uint8_t {
    kConnected,     // a service connection was accepted (`mode`, `process_id`)
    kRefused,       // a connection of another mode was refused (`mode`)
    kRequest,       // a decoded message on a command connection
    kMalformed,     // bytes the parser refused on a command connection
    kDisconnected,  // a connection the fake knew has gone
};

struct ClientEvent {
    uint64_t sequence = 0;  // 1, 2, ... in arrival order
    ClientEventKind kind = ClientEventKind::kRequest;
    int client = -1;  // the connection's client id (its slot on the listening transport)
    transport_mode_t mode = 0;
    int32_t process_id = 0;
    // Requests: the decoded type (0 for a type the parser does not know) and transaction id.
    vysp_op_type_t type = VYSP_OP_TYPE_NONE;
    uint32_t transaction_id = 0;
    // The fields of the requests that carry any.
    std::optional<std::string> url;       // 2: absent when the request had none
    uint32_t subscription_client_id = 0;  // 2
    vysp_config_tool_t tool = 0;          // 18
    FakeProfile profile;                  // 24
    std::vector<vysp_stream_t> started;   // 26
    std::vector<vysp_stream_t> stopped;   // 26
    uint32_t allowed = 0;                 // 38
#if defined(IRVOS_RESEARCH_BUILD)
    std::string statistics_key;           // 45 (union member 50), research build
    std::string statistics_value;         // 45
#endif
};

class ClientLog {
public:
    using Match = std::function<bool(const ClientEvent&)>;

    void add(ClientEvent event);
    std::vector<ClientEvent> events() const;
    std::vector<ClientEvent> requests(vysp_op_type_t type) const;
    // The sequence number of the newest event, 0 when there is none: pass it to the waits to
    // look only at what comes after.
    uint64_t last_sequence() const;

    // The first event after `after_sequence` that matches, waiting up to `timeout` for it.
    std::optional<ClientEvent> wait_for(const Match& match, std::chrono::milliseconds timeout,
                                        uint64_t after_sequence = 0) const;
    std::optional<ClientEvent> wait_for_request(vysp_op_type_t type, std::chrono::milliseconds timeout,
                                                uint64_t after_sequence = 0) const;

    void clear();

private:
    std::optional<ClientEvent> find_locked(const Match& match, uint64_t after_sequence) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<ClientEvent> events_;  // guarded by mutex_
    uint64_t next_sequence_ = 1;       // guarded by mutex_
};

}  // namespace irvos::testing
