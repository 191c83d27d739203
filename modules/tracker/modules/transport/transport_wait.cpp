// transport_wait: one readiness wait over up to 16 transports, reporting which fired.
#include <array>
#include <utility>

#include "modules/tracker/modules/transport/internal/transport_signal.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "modules/tracker/modules/transport/transport.h"

using irvos::transport::PollSet;

namespace {

constexpr const char* kLogFile = "transport";
constexpr size_t kSocketDrain = 128;

// Each transport's descriptors sit in one run of the set: [first, end).
struct Run {
    size_t first = 0;
    size_t end = 0;
};

bool any_ready(const PollSet& set, Run run, short events, int except_fd = -1) {
    for (size_t i = run.first; i < run.end; ++i) {
        if (set[i].fd != except_fd && (set[i].revents & events) != 0) {
            return true;
        }
    }
    return false;
}

// Whether the transport fired; drains its wake-up pipe when that is all that fired.
transport_error_t visit(transport_t* transport, const PollSet& set, Run run, bool* fired) {
    *fired = false;
    if (transport->get_type() == kTransportTypeSignal) {
        auto* signal = static_cast<transport_signal_t*>(transport);
        *fired = any_ready(set, run, static_cast<short>(~0));
        if (*fired && !signal->take_wakeup()) {
            return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "transport_wait");
        }
        return TRANSPORT_ERROR_NO_ERROR;
    }
    const auto* socket = static_cast<const transport_socket_t*>(transport);
    const int pipe = socket->wakeup_descriptor();
    // Data on the socket (or a client, or a new connection) counts first; a wake-up that
    // came with it stays pending for the next wait.
    if (any_ready(set, run, static_cast<short>(~0), pipe)) {
        *fired = true;
        return TRANSPORT_ERROR_NO_ERROR;
    }
    *fired = any_ready(set, run, static_cast<short>(~0));
    if (*fired && !irvos::transport::drain_pipe(pipe, kSocketDrain)) {
        return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "transport_wait");
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

// A look without time-out at signal transports only, none of which has a wake-up pending or on
// its way, would find nothing: it is answered without a system call.
bool nothing_to_find(transport_t** transports, int count, uint64_t timeout_us) {
    if (timeout_us != 0) return false;
    for (int i = 0; i < count; ++i) {
        if (transports[i]->get_type() != kTransportTypeSignal) return false;
        const auto* signal = static_cast<const transport_signal_t*>(transports[i]);
        if (signal->wakeup_descriptor() < 0 || signal->wakeup_pending()) return false;
    }
    return true;
}

transport_error_t wait_on(transport_t** transports, int count, uint64_t timeout_us, int* fired_index) {
    if (count > TRANSPORT_WAIT_MAX) {
        return transports[0]->report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "transport_wait");
    }
    if (nothing_to_find(transports, count, timeout_us)) {
        return TRANSPORT_ERROR_TIMED_OUT;
    }
    PollSet set;
    std::array<Run, TRANSPORT_WAIT_MAX> runs{};
    for (int i = 0; i < count; ++i) {
        transport_t* transport = transports[i];
        runs[i].first = set.size();
        if (transport->get_type() == kTransportTypeSocket) {
            const auto* socket = static_cast<const transport_socket_t*>(transport);
            socket->add_wait_descriptors(set);
            timeout_us = socket->wait_timeout_us(timeout_us);
        } else if (transport->get_type() == kTransportTypeSignal) {
            set.add(static_cast<const transport_signal_t*>(transport)->wakeup_descriptor());
        } else {
            return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "transport_wait");
        }
        runs[i].end = set.size();
    }
    if (set.size() == 0) {
        return transports[0]->report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "transport_wait");
    }

    const int ready = set.wait(timeout_us);
    if (ready < 0) {
        // The wait itself failed (interruptions are resumed): no transport is to blame.
        return transports[0]->report(kLogFile, __LINE__, TRANSPORT_ERROR_INTERNAL, "transport_wait");
    }
    if (ready == 0) {
        return TRANSPORT_ERROR_TIMED_OUT;
    }
    // A descriptor that is no longer open fails its own transport only.
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (any_ready(set, runs[i], POLLNVAL)) {
            transports[i]->disconnect();
            transports[i]->report(kLogFile, __LINE__, TRANSPORT_ERROR_CONNECTION_FAILED, "transport_wait");
            failed = true;
        }
    }
    if (failed) {
        return TRANSPORT_ERROR_CONNECTION_FAILED;
    }
    for (int i = 0; i < count; ++i) {
        bool fired = false;
        const transport_error_t visited = visit(transports[i], set, runs[i], &fired);
        if (visited != TRANSPORT_ERROR_NO_ERROR) {
            return visited;
        }
        if (fired && fired_index != nullptr) {
            *fired_index = i;
        }
    }
    return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

extern "C" transport_error_t transport_wait(transport_t** transports, int count, uint64_t timeout_us,
                                            int* fired_index) {
    if (transports == nullptr || count <= 0) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < count; ++i) {
        if (transports[i] == nullptr) {
            return TRANSPORT_ERROR_INVALID_PARAMETER;
        }
    }
    return irvos::transport::guarded([&] { return wait_on(transports, count, timeout_us, fired_index); });
}
