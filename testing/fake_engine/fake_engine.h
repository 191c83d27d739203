// A fake engine service for tests of the engine-service client: the engine's side of the vysp
// service protocol on its local socket "irvos-vysp://veyraservices" in the run folder
// (irvos::paths, so IRVOS_RUN_DIR), served by a thread of its own.
//
// A client opens a command connection (transport mode 10001) and a subscription connection
// (mode 10002); the transport hands each its client id. The initialize request names a device
// URL (or none) and the subscription connection's client id; the fake links the two and answers
// the features the engine would offer. It answers every request the engine serves the way the
// engine does, pushes head-pose and device-list-change messages to subscribers on demand, logs
// what clients sent, and has knobs for faults, dropped connections and a vanished listener.
// See docs/fake-engine.md.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/vysp/vysp_enums.h"
#include "testing/fake_engine/client_log.h"
#include "testing/fake_engine/fake_engine_config.h"
#include "testing/fake_engine/fake_engine_knobs.h"

namespace irvos::testing {

namespace fake_engine {
class EngineServer;
}

class FakeEngine {
public:
    explicit FakeEngine(FakeEngineConfig config = {});
    ~FakeEngine();  // stops; the socket file goes
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // Listens and starts the server thread; false (with the reason) when the socket cannot be
    // made. Set IRVOS_RUN_DIR first.
    bool start(std::string* error = nullptr);
    void stop();

    static std::string url();   // "irvos-vysp://veyraservices"
    std::string socket_path() const;  // "<run folder>/veyraservices"

    // What the engine knows; a change applies to the requests that follow it.
    FakeEngineConfig config() const;
    void update_config(const std::function<void(FakeEngineConfig&)>& change);

    // The answers to one request type (VYSP_OP_TYPE_REQUEST_*; VYSP_OP_TYPE_NONE for types the
    // protocol does not know).
    void set_fault(vysp_op_type_t request_type, AnswerFault fault);
    void clear_faults();

    // Sends a message to the subscription connection of every client subscribed to head pose
    // (or to device-list changes), and returns to how many, once every piece that is not held
    // has been written.
    size_t push_head_pose(const FakeHeadPose& pose, const PushOptions& options = {});
    size_t push_device_list_change(const FakeDeviceListChange& change, const PushOptions& options = {});
    // Writes the pieces held back by WriteSplit::hold (answers and pushes) and returns how many
    // there were, once they are written.
    size_t release_held();

    // The client ids of the command connections that hold a subscription.
    std::vector<int> subscribers(FakeSubscription kind) const;
    // Open service connections of both kinds, those the engine has forgotten included.
    size_t connection_count() const;

    // Closes every client connection; the listener stays.
    void drop_connections();
    // Closes the listener and every connection; the socket file goes, so a connect fails at
    // once. start_listening() listens again; client ids start again from 0.
    void stop_listening();
    bool start_listening();
    bool listening() const;

    ClientLog& log();

private:
    std::unique_ptr<fake_engine::EngineServer> server_;
};

}  // namespace irvos::testing
