// The transport's C entry points: argument checks, construction in the caller's region, and
// forwarding to the transport's operations. No exception leaves these functions.
#include "modules/tracker/modules/transport/transport.h"

#include <memory>
#include <new>
#include <string_view>

#include "modules/tracker/modules/transport/internal/transport_signal.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"

using irvos::transport::guarded;

namespace {

// Turns C calls into calls on a transport object that lives in memory the caller owns. The two
// create functions check their arguments, find an aligned address in the region and construct the
// object there. Most later calls refuse a null transport and then run the matching method inside
// guarded, many of them through forward. Failures before an object exists are logged with the
// caller's log function, later ones by the transport itself. A transport is created, then
// connected or made a server, then disconnected, and destroyed last, since destroying closes
// nothing.
constexpr const char* kLogFile = "transport";

// Logs a failure of an entry point that has no transport yet.
transport_error_t report_entry(transport_log_func_t log, void* user, int line, transport_error_t error,
                               const char* function) {
    // The line comes from the caller, because __LINE__ used here would give the same number for
    // every failure.
    irvos::transport::log_failure(log, user, kLogFile, line, error, function);
    return error;
}

// Compares prefixes only, so what follows the scheme is not checked here. A URL shorter than a
// scheme is no problem: substr stops at its end and the comparison fails.
bool known_scheme(std::string_view url) {
    for (std::string_view scheme : {"iet-tcp://", "iqrp-tcp://", "irvos-itp://", "irvos-vysp://", "irvos-qrp://"}) {
        if (url.substr(0, scheme.size()) == scheme) {
            return true;
        }
    }
    return false;
}

// The first address in the region aligned for T, or null when T does not fit after it.
template <typename T>
void* place_in(void* region, size_t region_size, size_t footprint) {
    // std::align changes the pointer and the size it is given, so it works on copies.
    void* at = region;
    size_t room = region_size;
    // If T needs 16-byte alignment and the region starts 8 bytes past such a boundary, the address
    // moves up by 8 and the room shrinks by 8 before the footprint has to fit.
    return std::align(alignof(T), footprint, at, room);
}

// Runs an operation of a transport; a null transport is refused without a log line.
template <typename Operation>
transport_error_t forward(transport_t* transport, Operation operation) {
    // Without a transport there is no log function to report to.
    if (transport == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] { return operation(*transport); });
}

}  // namespace

extern "C" {

transport_error_t transport_create(transport_t** transport, void* region, size_t region_size, const char* url,
                                   transport_log_func_t log, void* log_user_data) {
    // Has to come first, because the refusals below all report through this function.
    if (log == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    // The null check on url must precede known_scheme, which builds a string_view and would read
    // through a null pointer.
    if (transport == nullptr || region == nullptr || url == nullptr) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_create");
    }
    if (!known_scheme(url)) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_create");
    }
    if (region_size < TRANSPORT_SOCKET_REGION_SIZE) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_create");
    }
    // The object takes a fixed footprint at the first aligned address; the rest of the region
    // (the receive buffer and a server's slots) follows it.
    auto* at = static_cast<uint8_t*>(place_in<transport_socket_t>(region, region_size, transport_socket_t::kFootprint));
    if (at == nullptr) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_create");
    }
    uint8_t* rest = at + transport_socket_t::kFootprint;
    // Counted from the start of the region, so bytes skipped for alignment are taken from the rest
    // and not from the object. The subtraction cannot wrap, because place_in has already made sure
    // that the footprint fits.
    const size_t rest_size = region_size - static_cast<size_t>(rest - static_cast<uint8_t*>(region));
    *transport = new (at) transport_socket_t(url, rest, rest_size, log, log_user_data);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_signal_create(transport_t** transport, void* region, size_t region_size,
                                          transport_log_func_t log, void* log_user_data) {
    if (log == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    if (transport == nullptr || region == nullptr) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER,
                            "transport_signal_create");
    }
    void* at = place_in<transport_signal_t>(region, region_size, sizeof(transport_signal_t));
    // A region that is too small gives TRANSPORT_ERROR_BUFFER_TOO_SMALL here, where
    // transport_create answers TRANSPORT_ERROR_INVALID_PARAMETER. Computing the address before
    // this test is harmless, as nothing is written to the region until the object is constructed.
    // On failure *transport keeps its old value.
    if (region_size < TRANSPORT_SIGNAL_REGION_SIZE || at == nullptr) {
        return report_entry(log, log_user_data, __LINE__, TRANSPORT_ERROR_BUFFER_TOO_SMALL,
                            "transport_signal_create");
    }
    *transport = new (at) transport_signal_t(log, log_user_data);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_destroy(transport_t* transport) {
    if (transport == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    // Runs the destructor without freeing memory: the region belongs to the caller, who may use it
    // again afterwards.
    std::destroy_at(transport);
    return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_connect(transport_t* transport, transport_mode_t mode, uint64_t timeout_us) {
    // Mode and time-out pass through unchanged, so it is the transport's own connect that judges
    // them.
    return forward(transport, [&](transport_t& t) { return t.connect(mode, timeout_us); });
}

transport_error_t transport_listen(transport_t* transport, transport_on_connect_t on_connect,
                                   transport_on_disconnect_t on_disconnect, void* user_data) {
    return forward(transport, [&](transport_t& t) { return t.listen(on_connect, on_disconnect, user_data); });
}

transport_error_t transport_disconnect(transport_t* transport) {
    return forward(transport, [&](transport_t& t) { return t.disconnect(); });
}

transport_error_t transport_disconnect_send(transport_t* transport) {
    return forward(transport, [&](transport_t& t) { return t.disconnect_send(); });
}

transport_error_t transport_disconnect_client(transport_t* transport, int client) {
    return forward(transport, [&](transport_t& t) { return t.disconnect_client(client); });
}

void transport_disconnect_all(transport_t** transports, int count) {
    if (transports == nullptr) {
        return;
    }
    // Results are ignored, so one failure does not keep the later transports connected. A null
    // entry is refused by forward and skipped, and a count of zero or less runs no step.
    for (int i = 0; i < count; ++i) {
        transport_disconnect(transports[i]);
    }
}

transport_error_t transport_send(transport_t* transport, const void* data, size_t size, int client) {
    if (transport == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    // An empty send is refused as an error, not taken as a success with nothing to do. A transport
    // exists by now, so it logs the refusal itself.
    if (data == nullptr || size == 0) {
        return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_send");
    }
    return guarded([&] { return transport->send(static_cast<const uint8_t*>(data), size, client); });
}

transport_error_t transport_send_keeping_client(transport_t* transport, const void* data, size_t size, int client) {
    if (transport == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    if (data == nullptr || size == 0) {
        return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_send");
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Only the socket type has send_keeping_client, so other types use their plain send. This test
    // is also what makes the static_cast below valid.
    if (transport->get_type() != kTransportTypeSocket) {
        return guarded([&] { return transport->send(bytes, size, client); });
    }
    auto* socket = static_cast<transport_socket_t*>(transport);
    return guarded([&] { return socket->send_keeping_client(bytes, size, client); });
}

int transport_client_socket(transport_t* transport, int client) {
    // The null test must stay first, since get_type is called on the transport. The index itself
    // is left to client_socket.
    if (transport == nullptr || transport->get_type() != kTransportTypeSocket) {
        return -1;
    }
    return static_cast<const transport_socket_t*>(transport)->client_socket(client);
}

transport_error_t transport_receive(transport_t* transport, size_t* size, const uint8_t** data, int* client) {
    if (transport == nullptr) {
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    // A null client is not refused here but passed on, since a client-side receive does not write
    // it.
    if (size == nullptr || data == nullptr) {
        return transport->report(kLogFile, __LINE__, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_receive");
    }
    return guarded([&] { return transport->receive(size, data, client); });
}

transport_error_t transport_cancel_wait(transport_t* transport) {
    // May run while another thread waits on the same transport. forward keeps no state of its own,
    // so nothing is shared at this level.
    return forward(transport, [&](transport_t& t) { return t.cancel_wait(); });
}

int transport_get_client_id(transport_t* transport) {
    if (transport == nullptr) {
        return -1;
    }
    // Called without guarded, as it returns an id and has no error code to give back.
    return transport->get_client_id();
}

const char* transport_get_pipe_name(transport_t*) { return nullptr; }

}  // extern "C"
