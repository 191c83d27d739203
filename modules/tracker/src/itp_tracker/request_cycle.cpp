// The request cycle: send one request, then read the command connection in 50 ms slices until
// its answer arrives, handing stream data and notifications met on the way to the receivers.
#include <chrono>

#include "modules/tracker/src/itp_tracker/error_map.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

// The slice sets how late a timeout can be noticed on a quiet connection: a limit of 120 ms is
// tested after about 50, 100 and 150 ms, and ends the wait at the last of these.
constexpr uint64_t kWaitSliceUs = 50'000;

// The steady clock does not jump when the system time is set. Only differences between two
// readings mean anything.
int64_t monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The signal is null when the constructor could not create it, and the call then does nothing.
void tracker_itp_t::signal_request_wakeup() {
    if (request_wakeup_ != nullptr) transport_cancel_wait(request_wakeup_);
}

void tracker_itp_t::signal_data_wakeup() {
    if (data_wakeup_ != nullptr) transport_cancel_wait(data_wakeup_);
}

// The answer is awaited under the current transaction_counter_, so the counter must still hold the
// id built into buffer; no other request may be numbered in between.
tracker_error_t tracker_itp_t::send_and_retrieve_response(const uint8_t* buffer, uint32_t length, itp_package_t* out,
                                                          int64_t timeout_us) {
    if (length == 0) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "send_and_retrieve_response");
    if (command_ == nullptr || parser_ == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
    if (transport_send(command_, buffer, length, 0) != TRANSPORT_ERROR_NO_ERROR) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "send_and_retrieve_response");
    }
    tracker_error_t status = TRACKER_ERROR_NO_ERROR;
    bool matched = false;
    const tracker_error_t result = process_until_response(timeout_us, transaction_counter_, out, &status, &matched);
    if (result != TRACKER_ERROR_NO_ERROR) TRACKER_ITP_LOG(result, "send_and_retrieve_response");
    // Once the answer is there, its own status decides. If a notification receiver fails during
    // the wait but the answer is good, the failure is logged and the caller still gets
    // TRACKER_ERROR_NO_ERROR.
    return matched ? status : result;
}

tracker_error_t tracker_itp_t::process_until_response(int64_t timeout_us, uint32_t transaction_id, itp_package_t* out,
                                                      tracker_error_t* response_status, bool* matched) {
    if (command_ == nullptr || parser_ == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
    *out = itp_package_t{};
    *matched = false;
    const int64_t start = monotonic_us();
    tracker_error_t first = TRACKER_ERROR_NO_ERROR;
    while (!*matched) {
        // A timeout of 0 or less waits without limit. The test stands at the top of the loop, so
        // steady stream traffic cannot hold it off.
        if (timeout_us > 0 && monotonic_us() - start >= timeout_us) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_FIRMWARE_NO_RESPONSE, "process_until_response");
        }
        // transport_wait takes an array of transports, and this local serves as an array of one.
        transport_t* command = command_;
        const transport_error_t waited = transport_wait(&command, 1, kWaitSliceUs, nullptr);
        if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
        if (waited != TRANSPORT_ERROR_NO_ERROR) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "process_until_response");
        }
        size_t size = 0;
        const uint8_t* data = nullptr;
        if (transport_receive(command_, &size, &data, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "process_until_response");
        }
        if (size == 0) continue;
        if (itp_parser_add_data(parser_, data, static_cast<uint32_t>(size)) != ITP_PARSER_ERROR_NO_ERROR) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "process_until_response");
        }
        // A failure of another packet is reported, but the wait for the answer goes on.
        const tracker_error_t parsed = parse_all_added_data(transaction_id, out, response_status, matched);
        // Only the first such error is kept for the return value; later ones appear in the log
        // alone.
        if (parsed != TRACKER_ERROR_NO_ERROR) {
            TRACKER_ITP_LOG(parsed, "process_until_response");
            if (first == TRACKER_ERROR_NO_ERROR) first = parsed;
        }
    }
    return first;
}

// Drains the parser until it asks for more data, even past the awaited answer, so packets that
// arrived behind it are handled in the same call. An unfinished packet waits in the parser for the
// next bytes.
tracker_error_t tracker_itp_t::parse_all_added_data(uint32_t transaction_id, itp_package_t* out,
                                                    tracker_error_t* status, bool* matched) {
    tracker_error_t first = TRACKER_ERROR_NO_ERROR;
    const auto remember = [&first](tracker_error_t error) {
        if (first == TRACKER_ERROR_NO_ERROR) first = error;
    };
    for (;;) {
        // A fresh zeroed package each round keeps the id of an earlier packet from matching when
        // the parser fills nothing in.
        itp_package_t package{};
        const itp_parser_error_t parsed = itp_parser_parse(parser_, &package);
        if (parsed == ITP_PARSER_ERROR_NEED_MORE_DATA) break;
        // Mapped before the branches because a refused answer needs it twice: as a remembered
        // error and as the status of the matched response.
        const tracker_error_t mapped = tracker_error_from_parser_error(parsed);
        if (parsed != ITP_PARSER_ERROR_NO_ERROR) {
            remember(TRACKER_ITP_LOG(mapped, "parse_all_added_data"));
        } else if (package.kind != ITP_PACKAGE_KIND_RESPONSE) {
            tracker_error_t converted = TRACKER_ERROR_NO_ERROR;
            if (package.kind == ITP_PACKAGE_KIND_STREAM) converted = process_subscription(&package);
            if (package.kind == ITP_PACKAGE_KIND_NOTIFICATION) converted = process_notification(&package);
            // The signal is raised even when the conversion failed or the notification was
            // skipped, so a wait on it may end with nothing delivered.
            signal_data_wakeup();
            if (converted != TRACKER_ERROR_NO_ERROR) remember(TRACKER_ITP_LOG(converted, "parse_all_added_data"));
        }
        // The awaited answer is matched by its transaction id alone (a refusal included); its
        // values are copied before the next parse reuses the parser's memory. Other answers
        // (late ones among them) are dropped.
        if (out != nullptr && transaction_id != 0 && package.transaction_id == transaction_id) {
            *matched = true;
            *out = package;
            *status = mapped;
            if (parsed == ITP_PARSER_ERROR_NO_ERROR) {
                const tracker_error_t copied = copy_package_data(out);
                // matched stays true when the copy fails, so the wait ends and the caller gets the
                // copy error instead of running into the timeout.
                if (copied != TRACKER_ERROR_NO_ERROR) *status = copied;
            }
        }
    }
    return first;
}
