// The upgrader for trackers behind the USB device service: SCP requests and their answers on
// the connection of client type 6, and the image push on a connection of client type 4 with the
// tracker's DFU status records read back until the download has finished.
#include "vys/modules/fw_upgrade/internal/upgrader_g6.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vys/modules/fw_upgrade/internal/dfu_status_stream.h"
#include "vys/modules/fw_upgrade/internal/scp_framing.h"
#include "vys/modules/fw_upgrade/internal/upgrader_log.h"

namespace irvos::fwupgrade {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr transport_mode_t kScpMode = TRANSPORT_MODE_SCP;
constexpr transport_mode_t kFirmwareMode = TRANSPORT_MODE_FIRMWARE_PUSH;
constexpr auto kScpAnswerWait = std::chrono::microseconds(3'000'000);
constexpr uint32_t kItemState = 2;
constexpr uint32_t kItemMetadata = 4;
// The image goes out in slices of this size, so that the receiver hears how much of it the
// service has taken.
constexpr size_t kPushSlice = 64 * 1024;
// The DFU header in front of every image that the service downloads.
constexpr size_t kDfuHeaderSize = 24;
// Every tracker behind the USB device service is of this family, whatever it reports.
constexpr const char* kGeneration = "Morv";

// The state word of the service's SCP state answer.
irvos_fwupgrade_state_t state_of_scp(uint32_t value) {
    switch (value) {
        case 1:
            return IRVOS_FWUPGRADE_STATE_UPGRADE_MODE;
        case 2:
            return IRVOS_FWUPGRADE_STATE_TRANSFERRING;
        case 3:
            return IRVOS_FWUPGRADE_STATE_FINISHED;
        case 4:
            return IRVOS_FWUPGRADE_STATE_NORMAL;
        default:
            return IRVOS_FWUPGRADE_STATE_OTHER;
    }
}

// Copies at most 511 characters and always terminates (a longer text is cut).
void copy_text(char (&target)[512], const char* text) {
    const size_t length = strnlen(text, sizeof target - 1);
    std::memcpy(target, text, length);
    target[length] = '\0';
}

int32_t percent_of(size_t done, size_t size) {
    return static_cast<int32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(size));
}

}  // namespace

irvos_fwupgrade_error_t upgrader_g6_t::initialize(const char* url, const irvos_fwupgrade_custom_log_t* log) {
    log_ = log;
    scp_.log = log;
    firmware_.log = log;
    if (url == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    if (strnlen(url, sizeof url_) >= sizeof url_) {
        FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    std::strcpy(url_, url);
    const irvos_fwupgrade_error_t opened = scp_.open(url_, kScpMode);
    if (opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, opened);
        scp_.drop();  // the next call tries again: the tracker may be served by then
    }
    return opened;
}

irvos_fwupgrade_error_t upgrader_g6_t::terminate() {
    const irvos_fwupgrade_error_t closed = scp_.close();
    if (closed != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, closed);
    }
    return closed;
}

irvos_fwupgrade_error_t upgrader_g6_t::get_version(int32_t*) { return IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED; }

irvos_fwupgrade_error_t upgrader_g6_t::factory_reset() { return IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED; }

irvos_fwupgrade_error_t upgrader_g6_t::reopen_scp() {
    const irvos_fwupgrade_error_t reopened = scp_.reopen_if_broken(url_, kScpMode);
    if (reopened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, reopened);
    }
    return reopened;
}

irvos_fwupgrade_error_t upgrader_g6_t::get_state(irvos_fwupgrade_state_t* state) {
    irvos_fwupgrade_error_t result = reopen_scp();
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return result;
    }
    scp_.request_size = scp_state(scp_.request, scp_.request_capacity);
    result = scp_.send_request();
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return result;
    }
    scp_answer_t answer{};
    result = await_scp_answer(kItemState, &answer);
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        *state = state_of_scp(answer.value);
    }
    return result;
}

irvos_fwupgrade_error_t upgrader_g6_t::get_metadata(irvos_fwupgrade_metadata_t* metadata) {
    irvos_fwupgrade_error_t result = reopen_scp();
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return result;
    }
    scp_.request_size = scp_metadata(scp_.request, scp_.request_capacity);
    result = scp_.send_request();
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, result);
        return result;
    }
    scp_answer_t answer{};
    result = await_scp_answer(kItemMetadata, &answer);
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return result;
    }
    copy_text(metadata->generation, kGeneration);
    copy_text(metadata->platform_type, answer.metadata.platform_type);
    copy_text(metadata->firmware_version, answer.metadata.i2_server_version);
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

irvos_fwupgrade_error_t upgrader_g6_t::upgrade_firmware(const uint8_t* image, size_t size,
                                                        const fwupgrade_custom_state_receiver_t* receiver) {
    if (size < kDfuHeaderSize) {
        // The service takes an image only with its header; it would close a shorter push
        // without a word, which the caller could not tell from a tracker that went away.
        FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    UpgradeWatch watch;
    irvos_fwupgrade_error_t result = firmware_.open(url_, kFirmwareMode);
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, result);
        return result;
    }
    firmware_.receiver = receiver != nullptr ? receiver->receiver : nullptr;
    firmware_.receiver_user_data = receiver != nullptr ? receiver->user_data : nullptr;
    if (firmware_.receiver != nullptr) {
        firmware_.receiver(IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED, -1, firmware_.receiver_user_data);
    }
    DfuStatusStream records;
    result = push_image(image, size, watch, records);
    // A push that the service answered before the image was whole (busy, or refused) ends with
    // that answer, logged where it was read. Otherwise the end of the sending direction tells
    // the service that the image is complete.
    if (!records.ended()) {
        if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, result);
        } else if (result = firmware_.half_close(); result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, result);
        } else {
            result = await_firmware_status(watch, records);
        }
    }
    (void)firmware_.close();
    firmware_.receiver = nullptr;
    firmware_.receiver_user_data = nullptr;
    return result;
}

DfuStatusStream::Heard upgrader_g6_t::heard_by(UpgradeWatch& watch) {
    return [this, &watch](irvos_fwupgrade_state_t state, bool changed) {
        // Only a record that tells something new counts as progress: a tracker that keeps
        // reporting the same state runs into the bound.
        (void)watch.note(state, -1);
        if (changed && firmware_.receiver != nullptr) {
            firmware_.receiver(state, -1, firmware_.receiver_user_data);
        }
    };
}

bool upgrader_g6_t::read_arrived(DfuStatusStream& records, const DfuStatusStream::Heard& heard) {
    const bool ended = records.feed({firmware_.pending, firmware_.pending_size}, heard);
    firmware_.consume(firmware_.pending_size);
    return ended;
}

irvos_fwupgrade_error_t upgrader_g6_t::push_image(const uint8_t* image, size_t size, UpgradeWatch& watch,
                                                  DfuStatusStream& records) {
    const DfuStatusStream::Heard heard = heard_by(watch);
    // Straight from the caller's package bytes: nothing is copied.
    int32_t reported = -1;
    for (size_t pushed = 0; pushed < size;) {
        if (watch.expired()) {
            return IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE;
        }
        // The service answers a push it refuses (another one is under way, or the image is over
        // its limit) at once and only drops what follows: the rest need not go out. Its busy
        // record may come long before this push ends, and the connection may close under it
        // (the tracker's instance goes when the other push ends).
        if (firmware_.receive_some(0) == IRVOS_FWUPGRADE_ERROR_NO_ERROR && read_arrived(records, heard)) {
            return ended_with(records, __func__, __LINE__);
        }
        const size_t slice = std::min(kPushSlice, size - pushed);
        const irvos_fwupgrade_error_t sent = firmware_.send_keeping({image + pushed, slice});
        if (sent != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            // What the service sent before it closed the connection is still there to be read.
            do {
                if (read_arrived(records, heard)) {
                    return ended_with(records, __func__, __LINE__);
                }
            } while (firmware_.receive_some(0) == IRVOS_FWUPGRADE_ERROR_NO_ERROR && firmware_.pending_size != 0);
            return sent;
        }
        pushed += slice;
        watch.progressed();
        const int32_t percent = percent_of(pushed, size);
        if (percent != reported && firmware_.receiver != nullptr) {
            firmware_.receiver(IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED, percent, firmware_.receiver_user_data);
        }
        reported = percent;
    }
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

irvos_fwupgrade_error_t upgrader_g6_t::ended_with(const DfuStatusStream& records, const char* function, int line) {
    irvos_fwupgrade_error_t outcome = IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED;
    if (records.final() == IRVOS_FWUPGRADE_STATE_FINISHED) {
        return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    }
    if (records.refused_busy()) {
        // The service refused the push: another push or download of this tracker is under
        // way. Reported as the service's other answers "not available now" are.
        outcome = IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE;
    }
    log_failure(log_, __FILE__, line, outcome, function);
    return outcome;
}

irvos_fwupgrade_error_t upgrader_g6_t::await_scp_answer(uint32_t item, scp_answer_t* answer) {
    const Clock::time_point deadline = Clock::now() + kScpAnswerWait;
    for (;;) {
        // The answer may come cut across reads, or behind a late answer to an earlier request:
        // collect header and payload, then read exactly the bytes that arrived for it.
        for (;;) {
            size_t size = 0;
            uint32_t answered = 0;
            const ScpFrame frame = scp_frame({scp_.pending, scp_.pending_size}, &size, &answered);
            if (frame == ScpFrame::kNeedMore) {
                break;
            }
            if (frame == ScpFrame::kNotAnAnswer) {
                scp_.consume(scp_.pending_size);  // not an answer: dropped
                break;
            }
            if (frame == ScpFrame::kUnreadable) {
                scp_.consume(scp_.pending_size);
                FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
                return IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE;
            }
            const int32_t parsed = scp_parse(scp_.pending, size, answer);
            scp_.consume(size);
            if (answered != item) {
                continue;  // the answer to an earlier request that gave up waiting
            }
            if (parsed != 0) {
                FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
                return IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE;
            }
            return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
        }
        if (Clock::now() >= deadline) {
            FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
            return IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE;
        }
        const irvos_fwupgrade_error_t received = scp_.receive_some();
        if (received != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, received);
            return received;
        }
    }
}

irvos_fwupgrade_error_t upgrader_g6_t::await_firmware_status(UpgradeWatch& watch, DfuStatusStream& records) {
    const DfuStatusStream::Heard heard = heard_by(watch);
    for (;;) {
        if (read_arrived(records, heard)) {
            return ended_with(records, __func__, __LINE__);
        }
        if (watch.expired()) {
            FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
            return IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE;
        }
        const irvos_fwupgrade_error_t received = firmware_.receive_some();
        if (received != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, received);
            return received;
        }
    }
}

}  // namespace irvos::fwupgrade
