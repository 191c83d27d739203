// The upgrader for network trackers: iup commands and their responses on one TCP connection,
// the upload of the image right behind its command, and the tracker's state reports on the way.
#include "vys/modules/fw_upgrade/internal/upgrader_ixng.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "vys/modules/fw_upgrade/internal/fwupgrade_settings.h"
#include "vys/modules/fw_upgrade/internal/upgrade_watch.h"
#include "vys/modules/fw_upgrade/internal/iup_framing.h"
#include "vys/modules/fw_upgrade/internal/upgrader_log.h"

namespace irvos::fwupgrade {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr transport_mode_t kMode = TRANSPORT_MODE_FIRMWARE_PUSH;  // TCP port 4459
// The state is the question after a failed upgrade, when the caller wants an answer in seconds
// rather than after another whole progress wait; a tracker that is there answers it at once.
// The same wait as for every answer of the USB device service.
constexpr auto kStateWait = std::chrono::milliseconds(3'000);

// The library's result for a codec result.
irvos_fwupgrade_error_t from_codec(int32_t result) {
    switch (result) {
        case IUP_RESULT_OK:
            return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
        case IUP_RESULT_INVALID_PARAMETER:
            return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
        case IUP_RESULT_OPERATION_FAILED:
            return IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED;
        case IUP_RESULT_NOT_SUPPORTED:
            return IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED;
        case IUP_RESULT_DOWNGRADE:
            return IRVOS_FWUPGRADE_ERROR_DOWNGRADE_NOT_SUPPORTED;
        default:
            return IRVOS_FWUPGRADE_ERROR_INTERNAL;
    }
}

// The tracker's system state as the library reports it.
irvos_fwupgrade_state_t state_of_system(uint32_t system_state) {
    switch (system_state) {
        case IUP_SYSTEM_STATE_NORMAL:
            return IRVOS_FWUPGRADE_STATE_NORMAL;
        case IUP_SYSTEM_STATE_TRANSFERRING:
            return IRVOS_FWUPGRADE_STATE_TRANSFERRING;
        case IUP_SYSTEM_STATE_UPLOAD_STARTED:
            return IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED;
        case IUP_SYSTEM_STATE_FINISHED:
            return IRVOS_FWUPGRADE_STATE_FINISHED;
        default:
            return IRVOS_FWUPGRADE_STATE_OTHER;
    }
}

void copy_text(char (&target)[512], const char (&text)[IUP_TEXT_SIZE]) {
    const size_t length = strnlen(text, sizeof text);
    std::memcpy(target, text, length);
    target[length] = '\0';
}

}  // namespace

irvos_fwupgrade_error_t upgrader_ixng_t::initialize(const char* url, const irvos_fwupgrade_custom_log_t* log) {
    log_ = log;
    connection_.log = log;
    if (url == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    if (strnlen(url, sizeof url_) >= sizeof url_) {
        FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    std::strcpy(url_, url);
    const irvos_fwupgrade_error_t opened = connection_.open(url_, kMode);
    if (opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, opened);
        connection_.drop();  // the next call tries again, as after a connection that broke
    }
    return opened;
}

irvos_fwupgrade_error_t upgrader_ixng_t::terminate() {
    const irvos_fwupgrade_error_t closed = connection_.close();
    if (closed != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, closed);
    }
    return closed;
}

irvos_fwupgrade_error_t upgrader_ixng_t::get_version(int32_t* version) {
    connection_.request_size = iup_version_command(connection_.request, connection_.request_capacity);
    iup_response_t response{};
    const irvos_fwupgrade_error_t result = query(IUP_COMMAND_VERSION, &response);
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        *version = static_cast<int32_t>(response.version);
    }
    return result;
}

irvos_fwupgrade_error_t upgrader_ixng_t::get_state(irvos_fwupgrade_state_t* state) {
    connection_.request_size = iup_state_command(connection_.request, connection_.request_capacity);
    iup_response_t response{};
    const irvos_fwupgrade_error_t result = query(IUP_COMMAND_STATE, &response, kStateWait);
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        *state = state_of_system(response.system_state);
    }
    return result;
}

irvos_fwupgrade_error_t upgrader_ixng_t::get_metadata(irvos_fwupgrade_metadata_t* metadata) {
    connection_.request_size = iup_metadata_command(connection_.request, connection_.request_capacity);
    iup_response_t response{};
    const irvos_fwupgrade_error_t result = query(IUP_COMMAND_METADATA, &response);
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        copy_text(metadata->generation, response.generation);
        copy_text(metadata->platform_type, response.platform_type);
        copy_text(metadata->firmware_version, response.firmware_version);
    }
    return result;
}

irvos_fwupgrade_error_t upgrader_ixng_t::factory_reset() {
    connection_.request_size = iup_factory_reset_command(connection_.request, connection_.request_capacity);
    iup_response_t response{};
    return query(IUP_COMMAND_FACTORY_RESET, &response);
}

irvos_fwupgrade_error_t upgrader_ixng_t::query(uint32_t type, iup_response_t* response) {
    return query(type, response, progress_wait());
}

irvos_fwupgrade_error_t upgrader_ixng_t::query(uint32_t type, iup_response_t* response,
                                               std::chrono::milliseconds wait) {
    if (!connection_.is_open() && !connection_.broken) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;  // closed by an upgrade; only the next one opens it
    }
    // A connection that broke (the tracker ended it, or its answer never came) is made anew.
    const irvos_fwupgrade_error_t reopened = connection_.reopen_if_broken(url_, kMode);
    if (reopened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        FWUPGRADE_LOG_FAILURE(log_, reopened);
        return reopened;
    }
    const irvos_fwupgrade_error_t sent = connection_.send_request();
    if (sent != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return sent;
    }
    return await_response(type, response, nullptr, wait);
}

irvos_fwupgrade_error_t upgrader_ixng_t::upgrade_firmware(const uint8_t* image, size_t size,
                                                          const fwupgrade_custom_state_receiver_t* receiver) {
    if (size > std::numeric_limits<uint32_t>::max()) {
        FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;  // the upload command cannot announce it
    }
    UpgradeWatch watch;
    if (!connection_.is_open()) {
        const irvos_fwupgrade_error_t opened = connection_.open(url_, kMode);
        if (opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, opened);
            return opened;
        }
    }
    connection_.request_size =
        iup_upload_command(connection_.request, connection_.request_capacity, static_cast<uint32_t>(size));
    connection_.receiver = receiver != nullptr ? receiver->receiver : nullptr;
    connection_.receiver_user_data = receiver != nullptr ? receiver->user_data : nullptr;

    iup_response_t response{};
    // The command and the image go out back to back, the image straight from the caller's bytes.
    irvos_fwupgrade_error_t result = connection_.send_request();
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        result = connection_.send({image, size});
    }
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        result = await_response(IUP_COMMAND_UPLOAD, &response, &watch, {});
    }
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        connection_.request_size = iup_upgrade_command(connection_.request, connection_.request_capacity);
        result = connection_.send_request();
        if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            result = await_response(IUP_COMMAND_UPGRADE, &response, &watch, {});
        }
    }
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        // The tracker took the upgrade and restarts with its new firmware; only the next upgrade
        // connects again.
        const irvos_fwupgrade_error_t closed = connection_.close();
        if (closed != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, closed);
        }
    } else if (connection_.is_open()) {
        // The tracker did not take it (it refused, answered what cannot be read, or a send
        // failed): it runs on as before, and the next call of any kind connects again, as after
        // a connection that broke or timed out (dropped already).
        connection_.drop();
    }
    connection_.receiver = nullptr;
    connection_.receiver_user_data = nullptr;
    return result;
}

irvos_fwupgrade_error_t upgrader_ixng_t::await_response(uint32_t type, iup_response_t* response,
                                                        UpgradeWatch* watch, std::chrono::milliseconds query_wait) {
    // A query waits for its answer alone: reports that arrive meanwhile do not extend the wait.
    const Clock::time_point query_deadline = Clock::now() + query_wait;
    for (;;) {
        // Every whole response that has arrived, in order; a piece of one waits for the rest.
        while (const size_t framed = iup_framed_size({connection_.pending, connection_.pending_size})) {
            iup_response_t parsed{};
            const int32_t codec = iup_parse_response(connection_.pending, framed, &parsed);
            if (codec != IUP_RESULT_OK) {
                // Where a refused or unreadable message ends is not known: nothing more is read
                // from this connection, and the next call connects anew.
                connection_.drop();
                const irvos_fwupgrade_error_t error = from_codec(codec);
                FWUPGRADE_LOG_FAILURE(log_, error);
                return error;
            }
            connection_.consume(framed);
            if (parsed.type == type) {
                if (watch != nullptr) {
                    watch->progressed();
                }
                *response = parsed;
                return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
            }
            if (parsed.type == IUP_COMMAND_STATE) {
                const irvos_fwupgrade_state_t state = state_of_system(parsed.system_state);
                const auto progress = static_cast<int32_t>(parsed.progress);
                if (watch != nullptr) {
                    (void)watch->note(state, progress);  // a report that repeats itself is no progress
                }
                if (connection_.receiver != nullptr) {
                    connection_.receiver(state, progress, connection_.receiver_user_data);
                }
            }
        }
        if (Clock::now() >= (watch != nullptr ? watch->deadline() : query_deadline)) {
            FWUPGRADE_LOG_FAILURE(log_, IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
            // A late response must never be taken for a later command's: the next call
            // connects anew.
            connection_.drop();
            return IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE;
        }
        const irvos_fwupgrade_error_t received = connection_.receive_some();
        if (received != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            FWUPGRADE_LOG_FAILURE(log_, received);
            return received;
        }
    }
}

}  // namespace irvos::fwupgrade
