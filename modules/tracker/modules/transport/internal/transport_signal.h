// The signal transport: a non-blocking eventfd with which one thread ends another thread's
// transport_wait. It carries no data.
//
// Signalling costs a system call only on the edge from "nothing pending" to "pending": a thread
// that signals for every packet it handles while nobody waits (the usual case of a drive loop
// that reads the connection itself) makes none after the first. The pending flag is set before
// the counter is raised and cleared only after a wait that saw the counter readable drained it,
// so a set flag always has its wake-up on the way and a wake-up is never lost.
#pragma once

#include <atomic>

#include "modules/tracker/modules/transport/internal/readiness.h"
#include "modules/tracker/modules/transport/internal/transport_object.h"

class transport_signal_t final : public transport_t {
public:
    static constexpr const char* kLogFile = "transport_signal_posix";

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
    int wakeup_descriptor() const { return event_; }
    // Whether a wake-up is pending or on its way; when not, a wait without time-out would find
    // nothing and need not look.
    bool wakeup_pending() const { return pending_.load() != 0; }
    // Takes the wake-up a wait saw: empties the counter, then clears the flag. False when the
    // descriptor cannot be read.
    bool take_wakeup();

private:
    // Read by transport_cancel_wait on another thread.
    std::atomic<int> event_{-1};
    std::atomic<int> pending_{0};
};

static_assert(sizeof(transport_signal_t) <= TRANSPORT_SIGNAL_REGION_SIZE,
              "a signal transport must fit the smallest region");
