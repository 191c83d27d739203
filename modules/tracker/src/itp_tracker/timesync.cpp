// Time synchronisation: one 18-byte request/reply round trip on a connection of its own (the
// tracker socket's time-sync channel, or UDP for a network tracker), opened on first use and
// kept. No tracker lock is taken: only the thread running timesync uses this connection.
#include <chrono>
#include <cstring>
#include <string_view>

#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

constexpr int kSends = 3;
constexpr auto kReplyWait = std::chrono::seconds(1);
// Time synchronisation with a network tracker runs over UDP.
constexpr std::string_view kNetworkScheme = "iet-tcp://";

}  // namespace

tracker_error_t tracker_itp_t::disconnect_timesync() {
    if (timesync_ == nullptr) return TRACKER_ERROR_NO_ERROR;
    tracker_error_t first = TRACKER_ERROR_NO_ERROR;
    if (transport_disconnect(timesync_) != TRANSPORT_ERROR_NO_ERROR) {
        first = TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "disconnect_timesync");
    }
    if (transport_destroy(timesync_) != TRANSPORT_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
        first = TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "disconnect_timesync");
    }
    timesync_ = nullptr;
    return first;
}

tracker_error_t tracker_itp_t::ensure_timesync_connected() {
    if (timesync_ != nullptr) {
        // A check that the connection still stands; a late reply waiting here is thrown away.
        size_t size = 0;
        const uint8_t* stale = nullptr;
        if (transport_receive(timesync_, &size, &stale, nullptr) == TRANSPORT_ERROR_NO_ERROR) {
            return TRACKER_ERROR_NO_ERROR;
        }
        transport_disconnect(timesync_);
        transport_destroy(timesync_);
        timesync_ = nullptr;
    }
    const auto fail = [this](int line) {
        const tracker_error_t closed = disconnect_timesync();
        if (closed != TRACKER_ERROR_NO_ERROR) log_error(line, closed, "ensure_timesync_connected");
        return log_error(line, TRACKER_ERROR_CONNECTION_FAILED, "ensure_timesync_connected");
    };
    transport_t* created = nullptr;
    if (transport_create(&created, timesync_region_, sizeof timesync_region_, config_.url, tracker_transport_log,
                         this) != TRANSPORT_ERROR_NO_ERROR) {
        return fail(__LINE__);
    }
    timesync_ = created;
    if (transport_connect(timesync_, TRANSPORT_MODE_TIME_SYNC, irvos::tracker::kConnectTimeoutUs) !=
        TRANSPORT_ERROR_NO_ERROR) {
        return fail(__LINE__);
    }
    return TRACKER_ERROR_NO_ERROR;
}

// Sends the request up to three times, each followed by up to 1 s of waiting, until a reply
// arrives. On a stream connection (a tracker socket) a reply may come in pieces, which are
// gathered within that second; on a datagram connection (a network tracker) every datagram must
// be a whole reply. Every failure closes the connection, so that the next call opens a new one.
tracker_error_t tracker_itp_t::timesync_round_trip(const uint8_t* request, uint32_t length,
                                                   uint8_t (&reply)[ITP_TIMESYNC_PACKET_SIZE]) {
    const auto fail = [this](int line) {
        disconnect_timesync();
        return log_error(line, TRACKER_ERROR_OPERATION_FAILED, "timesync");
    };
    const bool datagrams = std::string_view(config_.url).starts_with(kNetworkScheme);
    for (int send = 0; send < kSends; ++send) {
        if (transport_send(timesync_, request, length, 0) != TRANSPORT_ERROR_NO_ERROR) return fail(__LINE__);
        size_t gathered = 0;
        const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            transport_t* waited_on = timesync_;
            const transport_error_t waited =
                transport_wait(&waited_on, 1, static_cast<uint64_t>(left.count()), nullptr);
            if (waited == TRANSPORT_ERROR_TIMED_OUT) break;
            if (waited != TRANSPORT_ERROR_NO_ERROR) return fail(__LINE__);
            size_t size = 0;
            const uint8_t* piece = nullptr;
            if (transport_receive(timesync_, &size, &piece, nullptr) != TRANSPORT_ERROR_NO_ERROR) return fail(__LINE__);
            if (size == 0) continue;
            if (gathered + size > sizeof reply || (datagrams && size != sizeof reply)) return fail(__LINE__);
            std::memcpy(reply + gathered, piece, size);
            gathered += size;
            if (gathered == sizeof reply) return TRACKER_ERROR_NO_ERROR;
        }
        // Part of a reply and then nothing within the second: a reply cut short.
        if (gathered > 0) return fail(__LINE__);
    }
    return fail(__LINE__);
}

tracker_error_t tracker_itp_t::timesync(tracker_timesync_t* out) {
    if (out == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "timesync");
    if (ensure_timesync_connected() != TRACKER_ERROR_NO_ERROR) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_OPERATION_FAILED, "timesync");
    }
    const uint32_t sequence = ++timesync_sequence_;
    uint8_t request[32];
    const uint32_t length = itp_timesync_timestamp(sequence, request, sizeof request);
    if (length == 0) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "timesync");

    tracker_timesync_t record{};
    record.system_request_time_us = sif_get_timestamp_us(os_context_);
    uint8_t reply[ITP_TIMESYNC_PACKET_SIZE];
    const tracker_error_t answered = timesync_round_trip(request, length, reply);
    if (answered != TRACKER_ERROR_NO_ERROR) return answered;
    record.system_response_time_us = sif_get_timestamp_us(os_context_);

    // A reply that does not fit this request leaves the connection open: the next call tries again.
    itp_timesync_packet_t packet{};
    if (itp_timesync_parse(reply, sizeof reply, &packet) != ITP_PARSER_ERROR_NO_ERROR) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "timesync");
    }
    if (packet.sequence != sequence) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "timesync");
    if (packet.type != ITP_TIMESYNC_TYPE_TIMESTAMP) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "timesync");
    record.tracker_time_us =
        static_cast<int64_t>(uint64_t{packet.seconds} * 1'000'000u + uint64_t{packet.microseconds});

    *out = record;
    if (config_.timesync_receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    return config_.timesync_receiver(config_.user_data, out) == 1 ? TRACKER_ERROR_NO_ERROR
                                                                   : TRACKER_ERROR_OPERATION_FAILED;
}
