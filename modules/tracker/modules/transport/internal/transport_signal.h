// The signal transport: a non-blocking wake-up pipe with which one thread ends another
// thread's transport_wait. It carries no data.
#pragma once

#include <atomic>

#include "modules/tracker/modules/transport/internal/readiness.h"
#include "modules/tracker/modules/transport/internal/transport_object.h"

class transport_signal_t final : public transport_t {
public:
    static constexpr const char* kLogFile = "transport_signal_posix";
    static constexpr size_t kDrain = 32;

    transport_signal_t(transport_log_func_t log, void* log_user_data) : transport_t(log, log_user_data) {}

    transport_error_t connect(transport_mode_t mode, uint64_t timeout_us) override;
    transport_error_t listen(transport_on_connect_t, transport_on_disconnect_t, void*) override {
        return TRANSPORT_ERROR_NO_ERROR;
    }
    transport_error_t disconnect() override;
    transport_error_t disconnect_send() override { return TRANSPORT_ERROR_NO_ERROR; }
    transport_error_t disconnect_client(int) override { return TRANSPORT_ERROR_NO_ERROR; }
    transport_error_t send(const uint8_t*, size_t, int) override { return TRANSPORT_ERROR_NO_ERROR; }
    transport_error_t receive(size_t*, const uint8_t**, int*) override { return TRANSPORT_ERROR_NO_ERROR; }
    transport_error_t wait(uint64_t) override { return TRANSPORT_ERROR_NO_ERROR; }
    transport_error_t cancel_wait() override;
    int get_type() const override { return kTransportTypeSignal; }
    int get_client_id() const override { return 0; }

    // For transport_wait.
    int wakeup_descriptor() const { return pipe_read_; }

private:
    // Read by transport_cancel_wait on another thread.
    std::atomic<int> pipe_read_{-1};
    std::atomic<int> pipe_write_{-1};
};

static_assert(sizeof(transport_signal_t) <= TRANSPORT_SIGNAL_REGION_SIZE,
              "a signal transport must fit the smallest region");
