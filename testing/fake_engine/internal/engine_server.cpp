// The server thread's life: start and stop, the wait over the listening transport and the
// wake-up signal, jobs from other threads, due output, and the transport's callbacks.
#include "testing/fake_engine/internal/engine_server.h"

#include <algorithm>

#include "platform/paths/paths.h"

namespace irvos::testing::fake_engine {
namespace {

// Runs a server thread in passes: queued jobs, the stop check, output that is due, a wait on the
// transports, then a bounded batch of receives. Other threads reach the listening transport by
// queueing a job or output under mutex_, calling wake() and waiting on a Countdown whose tickets
// end when the work is done or dropped. The connect and disconnect callbacks lock mutex_
// themselves, so it is released before calls that may lead to them. The transports are created
// before the thread starts and destroyed after it is joined.
constexpr size_t kServerRegionSize = 262'144;  // as large as the engine's own
// The longest wait of one pass: a bound on how late a missed wake-up is noticed.
constexpr std::chrono::milliseconds kLongestWait{100};
// Receives per pass before jobs and output get their turn again.
constexpr int kReceivesPerPass = 64;

void discard_transport_log(void*, transport_log_level_t, const char*) {}

}  // namespace

EngineServer::EngineServer(FakeEngineConfig config) : config_(std::move(config)) {}

// Destroying a std::thread that is still joinable ends the process, so the thread must be joined
// first.
EngineServer::~EngineServer() { stop(); }

bool EngineServer::start(std::string* error) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return true;
        }
    }
    wake_region_ = std::make_unique<uint8_t[]>(TRANSPORT_SIGNAL_REGION_SIZE);
    server_region_ = std::make_unique<uint8_t[]>(kServerRegionSize);
    // The chain stops at the first failure, so server_ may still be null afterwards;
    // close_transports() copes with each half-built state.
    const bool ready =
        transport_signal_create(&wake_, wake_region_.get(), TRANSPORT_SIGNAL_REGION_SIZE, discard_transport_log,
                                nullptr) == TRANSPORT_ERROR_NO_ERROR &&
        transport_connect(wake_, TRANSPORT_MODE_SIGNAL, 0) == TRANSPORT_ERROR_NO_ERROR &&
        transport_create(&server_, server_region_.get(), kServerRegionSize, kEngineServiceUrl, discard_transport_log,
                         nullptr) == TRANSPORT_ERROR_NO_ERROR &&
        listen();
    if (!ready) {
        if (error != nullptr) {
            *error = "cannot listen on " + paths::in_run_dir(kEngineServiceSocketName).string();
        }
        close_transports();
        return false;
    }
    {
        // Set before the thread exists, so that its first pass does not see a stale stopping_ from
        // an earlier run.
        std::lock_guard lock(mutex_);
        running_ = true;
        stopping_ = false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void EngineServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
    }
    // Needs running_ still true, or wake() does nothing and the thread notices stopping_ only when
    // its wait runs out. The lock above is released first because wake() takes it too.
    wake();
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // Jobs queued after the thread's last run_jobs() never run; destroying them ends their
        // tickets.
        jobs_.clear();  // their callers stop waiting
    }
    close_transports();
}

// On the caller's thread, when the server thread does not run.
void EngineServer::close_transports() {
    if (server_ != nullptr) {
        // After stop_listening() the transport is already disconnected and only has to be
        // destroyed.
        if (listening_) {
            transport_disconnect(server_);  // every connection goes, and the socket file
            listening_ = false;
        }
        transport_destroy(server_);
        server_ = nullptr;
    }
    if (wake_ != nullptr) {
        transport_disconnect(wake_);
        transport_destroy(wake_);
        wake_ = nullptr;
    }
}

bool EngineServer::listen() {
    listening_ = transport_listen(server_, on_connect, on_disconnect, this) == TRANSPORT_ERROR_NO_ERROR;
    return listening_;
}

void EngineServer::wake() {
    // A pipe write; the signal transport calls nothing back, so the lock may be held.
    std::lock_guard lock(mutex_);
    // Outside a run wake_ may be null or destroyed; stop() clears running_ under this lock before
    // it closes the transports.
    if (running_) {
        transport_cancel_wait(wake_);
    }
}

void EngineServer::run_on_server(const Job& job) {
    auto done = std::make_shared<Countdown>();
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        // A job queued from the server thread itself would wait for a pass that cannot come until
        // the wait ends, so that case runs inline.
        if (running_ && std::this_thread::get_id() != thread_.get_id()) {
            // Copies of the std::function share this one ticket, so the wait ends when the last
            // copy is destroyed, whether the job ran or was cleared.
            auto ticket = std::make_shared<Countdown::Ticket>(done);
            jobs_.push_back([job, ticket] { job(); });
            queued = true;
        }
    }
    if (!queued) {
        job();  // no server thread to hand it to: the transports are this thread's
        return;
    }
    wake();
    // Gives up after kServerPatience; the job may then still run later, so whatever it captures
    // must outlive this call.
    done->wait(kServerPatience);
}

void EngineServer::serve() {
    for (;;) {
        // Jobs come before the stop check, so those already queued when stop() is called still
        // run.
        run_jobs();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        const std::optional<Clock::time_point> next = write_due_output();
        auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kLongestWait);
        if (next) {
            const auto until_next = std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now());
            // Output due in 30 ms gives a wait of 30,000 microseconds, output due in 250 ms is cut
            // to 100,000, and overdue output gives zero rather than a negative number that would
            // turn huge as uint64_t.
            timeout = std::clamp(until_next, std::chrono::microseconds::zero(), timeout);
        }
        transport_t* watched[2] = {wake_, server_};
        int fired = -1;
        // The wake-up signal stands first, so a count of 1 leaves out the server transport while
        // it is not listening. Neither the result nor `fired` is needed: each pass looks at all
        // its sources anyway.
        transport_wait(watched, listening_ ? 2 : 1, static_cast<uint64_t>(timeout.count()), &fired);
        receive_all();
    }
}

void EngineServer::run_jobs() {
    for (;;) {
        // Declared inside the loop so that the job, and the ticket it holds, is destroyed before
        // the next one starts.
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, since jobs such as the one in drop_connections() take mutex_
        // themselves.
        job();
    }
}

std::optional<Clock::time_point> EngineServer::write_due_output() {
    std::optional<Clock::time_point> next;
    std::vector<OutputQueues::Due> due;
    {
        // The pieces are moved out under the lock and sent after it is released, because a failed
        // send can call on_disconnect, which locks mutex_.
        std::lock_guard lock(mutex_);
        due = output_.take_due(Clock::now(), &next);
    }
    for (OutputQueues::Due& piece : due) {
        // A connection that has gone is dropped by the transport, which tells on_disconnect.
        transport_send(server_, piece.piece.bytes.data(), piece.piece.bytes.size(), piece.client);
    }
    return next;  // the pieces' tickets end with `due`, once every piece was written
}

void EngineServer::receive_all() {
    // listening_ is checked before each receive, and what is left after 64 receives waits for the
    // next pass.
    for (int i = 0; i < kReceivesPerPass && listening_; ++i) {
        size_t size = 0;
        const uint8_t* data = nullptr;
        int client = -1;
        if (transport_receive(server_, &size, &data, &client) != TRANSPORT_ERROR_NO_ERROR || client < 0) {
            return;
        }
        handle_data(client, data, size);
    }
}

transport_callback_result_t EngineServer::on_connect(int client, transport_mode_t mode, int process_id, void* user) {
    auto* self = static_cast<EngineServer*>(user);
    const bool service = mode == TRANSPORT_MODE_SERVICE_COMMANDS || mode == TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS;
    {
        // The table is filled before the event is logged, so a test that has seen the event finds
        // the connection there.
        std::lock_guard lock(self->mutex_);
        if (mode == TRANSPORT_MODE_SERVICE_COMMANDS) {
            self->connections_.add_command(client, process_id);
        } else if (mode == TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS) {
            self->connections_.add_subscription(client);
        }
    }
    ClientEvent event;
    // A refused connection is logged as well, but enters no table.
    event.kind = service ? ClientEventKind::kConnected : ClientEventKind::kRefused;
    event.client = client;
    event.mode = mode;
    event.process_id = process_id;
    self->log_.add(std::move(event));
    return service ? 1 : 0;  // the engine serves only the two service modes
}

transport_callback_result_t EngineServer::on_disconnect(int client, void* user) {
    auto* self = static_cast<EngineServer*>(user);
    std::optional<transport_mode_t> mode;
    {
        std::lock_guard lock(self->mutex_);
        mode = self->connections_.remove(client);
        // Erasing the queue also ends the tickets of its unsent pieces, so push() does not wait
        // for a connection that has gone.
        self->output_.forget(client);
    }
    // Without a mode from the table, nothing is logged for this client.
    if (mode) {
        ClientEvent event;
        event.kind = ClientEventKind::kDisconnected;
        event.client = client;
        event.mode = *mode;
        self->log_.add(std::move(event));
    }
    return 1;
}

FakeEngineConfig EngineServer::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void EngineServer::update_config(const std::function<void(FakeEngineConfig&)>& change) {
    std::lock_guard lock(mutex_);
    // Runs under mutex_, which is not recursive: `change` must not call back into methods of this
    // class that lock it.
    change(config_);
}

void EngineServer::set_fault(vysp_op_type_t request_type, const AnswerFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.set(request_type, fault);
}

void EngineServer::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<int> EngineServer::subscribers(FakeSubscription kind) const {
    std::lock_guard lock(mutex_);
    return connections_.subscribers(kind);
}

size_t EngineServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void EngineServer::drop_connections() {
    run_on_server([this] {
        if (!listening_) {
            return;
        }
        std::vector<int> clients;
        {
            std::lock_guard lock(mutex_);
            // Works on a copy, since each disconnect can call on_disconnect, which takes the lock
            // and changes the table.
            clients = connections_.clients();
        }
        for (int client : clients) {
            transport_disconnect_client(server_, client);
        }
    });
}

void EngineServer::stop_listening() {
    run_on_server([this] {
        if (listening_) {
            transport_disconnect(server_);
            // From here the loop waits on the wake-up signal alone and receives nothing, while
            // server_ stays alive for start_listening().
            listening_ = false;
        }
    });
}

bool EngineServer::start_listening() {
    // Shared with the job, so that a job running after the caller's wait has run out still writes
    // to live memory.
    auto result = std::make_shared<bool>(false);
    // Already listening counts as success. Before start() or after stop() the job runs inline with
    // server_ null, and the result is false.
    run_on_server([this, result] { *result = listening_ || (server_ != nullptr && listen()); });
    return *result;
}

}  // namespace irvos::testing::fake_engine
