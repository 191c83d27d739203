// The upgrader for trackers behind the USB device service: SCP requests and their answers on
// the connection of client type 6, and the image push on a connection of client type 4 with the
// tracker's DFU status records read back until the download has finished.
#include "vys/modules/fw_upgrade/internal/upgrader_g6.h"

#include <chrono>
#include <cstring>

#include "vys/modules/fw_upgrade/internal/fwupgrade_settings.h"
#include "vys/modules/fw_upgrade/internal/upgrader_log.h"

namespace irvos::fwupgrade {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr transport_mode_t kScpMode = TRANSPORT_MODE_SCP;
constexpr transport_mode_t kFirmwareMode = TRANSPORT_MODE_FIRMWARE_PUSH;
constexpr auto kScpAnswerWait = std::chrono::microseconds(3'000'000);
constexpr uint32_t kScpAnswerMark = 1;
constexpr uint32_t kItemState = 2;
constexpr uint32_t kItemMetadata = 4;
constexpr size_t kDfuStatusSize = 10;
constexpr size_t kDfuStateOffset = 4;
// Every tracker behind the USB device service is of this family, whatever it reports.
constexpr const char* kGeneration = "Morv";

uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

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

// bState of a DFU 1.1 GETSTATUS answer.
irvos_fwupgrade_state_t state_of_dfu(uint8_t state) {
    switch (state) {
        case 3:  // dfuDNLOAD-SYNC
            return IRVOS_FWUPGRADE_STATE_TRANSFERRING;
        case 4:  // dfuDNBUSY
            return IRVOS_FWUPGRADE_STATE_BUSY_WRITING;
        case 7:  // dfuMANIFEST
            return IRVOS_FWUPGRADE_STATE_FINISHED;
        case 10:  // dfuERROR
            return IRVOS_FWUPGRADE_STATE_FAILED;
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

irvos_fwupgrade_error_t upgrader_g6_t::get_state(irvos_fwupgrade_state_t* state) {
    scp_.request_size = scp_state(scp_.request, scp_.request_capacity);
    irvos_fwupgrade_error_t result = scp_.send_request();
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
    scp_.request_size = scp_metadata(scp_.request, scp_.request_capacity);
    irvos_fwupgrade_error_t result = scp_.send_request();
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
    // The image goes straight from the caller's package bytes; the end of the sending
    // direction tells the service that it is complete.
    result = firmware_.send({image, size});
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, result);
    } else if (result = firmware_.half_close(); result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, result);
    } else {
        result = await_firmware_status();
    }
    (void)firmware_.close();
    firmware_.receiver = nullptr;
    firmware_.receiver_user_data = nullptr;
    return result;
}

irvos_fwupgrade_error_t upgrader_g6_t::await_scp_answer(uint32_t item, scp_answer_t* answer) {
    const Clock::time_point deadline = Clock::now() + kScpAnswerWait;
    for (;;) {
        // The answer may come cut across reads, or behind a late answer to an earlier request:
        // collect header and payload, then read exactly the bytes that arrived for it.
        while (scp_.pending_size >= 4) {
            if (get_u32(scp_.pending) != kScpAnswerMark) {
                scp_.consume(scp_.pending_size);  // not an answer: dropped
                break;
            }
            if (scp_.pending_size < SCP_ANSWER_HEADER_SIZE) {
                break;
            }
            const uint32_t payload_size = get_u32(scp_.pending + 20);
            const uint32_t answered = get_u32(scp_.pending + 12);
            if (payload_size > SCP_METADATA_MAX || answered < 1 || answered > kItemMetadata) {
                scp_.consume(scp_.pending_size);
                FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
                return IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE;
            }
            const size_t whole = SCP_ANSWER_HEADER_SIZE + payload_size;
            if (scp_.pending_size < whole) {
                break;
            }
            const int32_t parsed = scp_parse(scp_.pending, whole, answer);
            scp_.consume(whole);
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

irvos_fwupgrade_error_t upgrader_g6_t::await_firmware_status() {
    const Clock::duration wait = status_wait();
    Clock::time_point deadline = Clock::now() + wait;
    irvos_fwupgrade_state_t previous = IRVOS_FWUPGRADE_STATE_OTHER;
    for (;;) {
        // Records may arrive joined or cut by the stream: each whole 10-byte record counts.
        while (firmware_.pending_size >= kDfuStatusSize) {
            const irvos_fwupgrade_state_t state = state_of_dfu(firmware_.pending[kDfuStateOffset]);
            firmware_.consume(kDfuStatusSize);
            deadline = Clock::now() + wait;
            if (state != previous && firmware_.receiver != nullptr) {
                firmware_.receiver(state, -1, firmware_.receiver_user_data);
            }
            previous = state;
            if (state == IRVOS_FWUPGRADE_STATE_FINISHED) {
                return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
            }
            if (state == IRVOS_FWUPGRADE_STATE_FAILED) {
                FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED);
                return IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED;
            }
        }
        if (Clock::now() >= deadline) {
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
