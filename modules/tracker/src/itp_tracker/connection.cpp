// Connecting the itp tracker: parser, command connection, protocol version and the caller's
// on-connected callback; disconnecting and reconnecting.
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

#include "modules/tracker/src/itp/itp_request_builders.h"

namespace {

// The protocol versions this tracker speaks, offered in this order.
constexpr uint32_t kOfferedVersions[] = {0x10000, 0x10001, 0x10002, 0x10003, 0x10004,
                                         0x10005, 0x10006, 0x10007, 0x10008};

}  // namespace

tracker_error_t tracker_itp_t::connect(tracker_on_connected_t on_connected, void* user_data) {
    // Every failure closes what was opened; a failing clean-up is logged before the failure.
    const auto fail = [this](int line, tracker_error_t error) {
        const tracker_error_t closed = disconnect();
        if (closed != TRACKER_ERROR_NO_ERROR) log_error(line, closed, "connect");
        return log_error(line, error, "connect");
    };

    itp_parser_t* parser = nullptr;
    if (itp_parser_create(&parser, parser_region_, irvos::tracker::kParserRegionSize, tracker_itp_log, this,
                          tracker_itp_alloc, tracker_itp_free, this) != ITP_PARSER_ERROR_NO_ERROR) {
        return fail(__LINE__, TRACKER_ERROR_INTERNAL);
    }
    parser_ = parser;

    transport_t* command = nullptr;
    if (transport_create(&command, command_region_, sizeof command_region_, config_.url, tracker_transport_log,
                         this) != TRANSPORT_ERROR_NO_ERROR) {
        return fail(__LINE__, TRACKER_ERROR_CONNECTION_FAILED);
    }
    command_ = command;
    if (transport_connect(command_, TRANSPORT_MODE_TRACKER_COMMANDS, irvos::tracker::kConnectTimeoutUs) !=
        TRANSPORT_ERROR_NO_ERROR) {
        return fail(__LINE__, TRACKER_ERROR_CONNECTION_FAILED);
    }

    const tracker_error_t agreed = request_protocol_version();
    if (agreed != TRACKER_ERROR_NO_ERROR) return fail(__LINE__, agreed);

    if (on_connected == nullptr) return TRACKER_ERROR_NO_ERROR;
    return run_on_connected(on_connected, user_data);
}

// Runs on the connecting thread, which holds the tracker lock.
tracker_error_t tracker_itp_t::request_protocol_version() {
    const uint32_t length =
        itp_upgrade_channel_protocol(next_transaction_id(), kOfferedVersions, std::size(kOfferedVersions), send_buffer_,
                                     send_capacity_, nullptr);
    itp_package_t answer{};
    const tracker_error_t sent =
        send_and_retrieve_response(send_buffer_, length, &answer, irvos::tracker::kRequestTimeoutUs);
    if (sent != TRACKER_ERROR_NO_ERROR) return sent;
    if (validate_package(&answer, ITP_VALUE_TYPE_U32) != 0) return TRACKER_ERROR_INTERNAL;
    protocol_version_.store(answer.values[0].data.u32);
    return TRACKER_ERROR_NO_ERROR;
}

// The callback runs with the inside flag set on this thread, so that the operations it calls
// do not take the lock that this thread already holds.
tracker_error_t tracker_itp_t::run_on_connected(tracker_on_connected_t on_connected, void* user_data) {
    if (!inside_key_created_ || pthread_setspecific(inside_key_, this) != 0) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "connect");
    }
    const tracker_error_t result = on_connected(this, user_data);
    const bool cleared = pthread_setspecific(inside_key_, nullptr) == 0;
    if (result != TRACKER_ERROR_NO_ERROR) {
        if (!cleared) TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "connect");
        const tracker_error_t closed = disconnect();
        if (closed != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(closed, "connect");
        return TRACKER_ITP_LOG(result, "connect");
    }
    if (!cleared) {
        const tracker_error_t closed = disconnect();
        if (closed != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(closed, "connect");
        return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "connect");
    }
    return TRACKER_ERROR_NO_ERROR;
}

// Runs every step and reports the first failure.
tracker_error_t tracker_itp_t::disconnect() {
    tracker_error_t first = TRACKER_ERROR_NO_ERROR;
    if (timesync_ != nullptr && disconnect_timesync() != TRACKER_ERROR_NO_ERROR) {
        first = TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "disconnect");
    }
    if (command_ != nullptr) {
        if (transport_disconnect(command_) != TRANSPORT_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
            first = TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "disconnect");
        }
        if (transport_destroy(command_) != TRANSPORT_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
            first = TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "disconnect");
        }
        command_ = nullptr;
    }
    if (parser_ != nullptr) {
        if (itp_parser_destroy(parser_) != ITP_PARSER_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
            first = TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "disconnect");
        }
        parser_ = nullptr;
    }
    if (first != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(first, "disconnect");
    return first;
}

tracker_error_t tracker_itp_t::reconnect(tracker_on_connected_t on_connected, void* user_data) {
    // Always the lock, and no wake-up first: a thread waiting with the lock delays this until
    // its wait ends.
    irvos::tracker::ScopedLock lock(lock_);
    const tracker_error_t closed = disconnect();
    if (closed != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(closed, "reconnect");
    const tracker_error_t connected = connect(on_connected, user_data);
    if (connected != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(connected, "reconnect");
    return connected;
}
