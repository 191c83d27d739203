// The fake engine's server: one thread that owns the listening transport on the engine's
// service socket, accepts the two kinds of service connection, parses requests, answers them
// by the engine's rules and the tests' faults, and writes queued output when it is due.
//
// Threads: the server thread alone calls the listening transport (the transport takes no lock);
// other threads hand it jobs and wake it through a signal transport. `mutex_` guards the
// engine's state (configuration, faults, connections, output queues); it is never held
// across a transport call, since the transport's callbacks take it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "modules/vysp/vysp.h"
#include "testing/fake_engine/client_log.h"
#include "testing/fake_engine/fake_engine_config.h"
#include "testing/fake_engine/fake_engine_knobs.h"
#include "testing/fake_engine/internal/connections.h"
#include "testing/fake_engine/internal/fault_table.h"
#include "testing/fake_engine/internal/output_queues.h"

namespace irvos::testing::fake_engine {

// How long a caller waits for the server thread to run its job or write its pieces.
inline constexpr std::chrono::milliseconds kServerPatience{10'000};

// Builds one subscription message with the transaction id it is given.
using MessageBuild = std::function<vysp_error_t(vysp_context_t*, uint32_t id, vysp_send_func_t, void*)>;

class EngineServer {
public:
    explicit EngineServer(FakeEngineConfig config);
    ~EngineServer();
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    bool start(std::string* error);
    void stop();

    FakeEngineConfig config() const;
    void update_config(const std::function<void(FakeEngineConfig&)>& change);
    void set_fault(vysp_op_type_t request_type, const AnswerFault& fault);
    void clear_faults();

    // Queues one message per recipient and waits until the pieces that are not held left.
    size_t push(FakeSubscription kind, const PushOptions& options, const MessageBuild& build);
    size_t release_held();

    std::vector<int> subscribers(FakeSubscription kind) const;
    size_t connection_count() const;

    void drop_connections();
    void stop_listening();
    bool start_listening();
    bool listening() const { return listening_; }

    ClientLog& log() { return log_; }

private:
    using Job = std::function<void()>;

    // Runs `job` on the server thread and waits for it; inline when the thread is not running.
    void run_on_server(const Job& job);
    void wake();
    void serve();
    void run_jobs();
    std::optional<Clock::time_point> write_due_output();
    void receive_all();
    bool listen();
    void close_transports();

    static transport_callback_result_t on_connect(int client, transport_mode_t mode, int process_id, void* user);
    static transport_callback_result_t on_disconnect(int client, void* user);

    // Requests on a command connection (command_dispatch.cpp).
    void handle_data(int client, const uint8_t* data, size_t size);
    static void on_request(const vysp_message_t* request, void* user);
    void answer(CommandConnection& client, const vysp_message_t& request);

    mutable std::mutex mutex_;
    FakeEngineConfig config_;       // guarded by mutex_
    FaultTable faults_;             // guarded by mutex_
    ConnectionTable connections_;   // guarded by mutex_
    OutputQueues output_;           // guarded by mutex_
    std::deque<Job> jobs_;          // guarded by mutex_
    bool running_ = false;          // guarded by mutex_: the server thread runs
    bool stopping_ = false;         // guarded by mutex_
    std::atomic<bool> listening_{false};
    ClientLog log_;

    std::unique_ptr<uint8_t[]> server_region_;
    std::unique_ptr<uint8_t[]> wake_region_;
    transport_t* server_ = nullptr;  // the listening transport; server thread only while running
    transport_t* wake_ = nullptr;    // its wake-up signal
    std::thread thread_;
};

}  // namespace irvos::testing::fake_engine
