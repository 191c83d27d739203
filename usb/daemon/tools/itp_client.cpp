/*
 * Talks to a tracker through the USB device service's socket, one blocking call at a time. Bytes
 * go from the transport into the parser, and next_package() is the one place that takes packages
 * out; request() and next_gaze() both read through it and drop the packages they are not looking
 * for. connect() has to succeed before any other call. Failures come back as false with a text in
 * *error.
 */
#include "usb/daemon/tools/itp_client.h"

#include <time.h>

#include "modules/tracker/src/itp/itp_request_builders.h"

namespace irvos::usbd::tools {
namespace {

// The parser region is made of uint64_t elements, which keeps it aligned for 8-byte values: 262144
// bytes become 32768 elements, while the parser is told the size in bytes.
constexpr size_t kParserRegionBytes = 256 * 1024;
constexpr uint32_t kAnswerTimeoutMs = 5000;

// The monotonic clock keeps deadlines right when the system time is changed. Parts of a
// millisecond are cut off: 2 s and 345,678,901 ns give 2345.
uint64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

void ignore_log(void*, transport_log_level_t, const char*) {}

// A value of another type, or a null string, becomes an empty string, so callers need no check of
// their own.
std::string text_of(const itp_value_t& value) {
    return value.type == ITP_VALUE_TYPE_STRING && value.data.string != nullptr ? value.data.string : "";
}

// Called for every column of a row; a column with another id or an unexpected type leaves the eye
// as it was.
void read_eye(const itp_column_value_t& column, uint32_t point_column, uint32_t validity_column, GazeEye* eye) {
    if (column.column_id == point_column && column.value.type == ITP_VALUE_TYPE_POINT2D) {
        eye->x = column.value.data.point2d.x;
        eye->y = column.value.data.point2d.y;
    } else if (column.column_id == validity_column && column.value.type == ITP_VALUE_TYPE_U32) {
        eye->validity = column.value.data.u32;
    }
}

}  // namespace

ItpClient::ItpClient()
    : transport_region_(TRANSPORT_SOCKET_REGION_SIZE), parser_region_(kParserRegionBytes / sizeof(uint64_t)) {}

// Also cleans up after a connect() that stopped halfway, which is why each part is checked
// separately. The disconnect is skipped when no connection was made or when it has broken since.
ItpClient::~ItpClient() {
    if (transport_ != nullptr) {
        if (connected_) {
            transport_disconnect(transport_);
        }
        transport_destroy(transport_);
    }
    if (parser_ != nullptr) {
        itp_parser_destroy(parser_);
    }
}

bool ItpClient::connect(const std::string& name, uint32_t timeout_ms, std::string* error) {
    const std::string url = "irvos-itp://" + name;
    if (transport_create(&transport_, transport_region_.data(), transport_region_.size(), url.c_str(), ignore_log,
                         nullptr) != TRANSPORT_ERROR_NO_ERROR) {
        *error = "cannot make a transport for " + url;
        return false;
    }
    if (itp_parser_create(&parser_, parser_region_.data(), static_cast<uint32_t>(kParserRegionBytes), nullptr,
                          nullptr, nullptr, nullptr, nullptr) != ITP_PARSER_ERROR_NO_ERROR) {
        *error = "cannot make an itp parser";
        return false;
    }
    // The transport takes microseconds. Widening before the multiplication matters, because
    // 5,000,000 ms times 1000 would not fit in 32 bits.
    const transport_error_t result =
        transport_connect(transport_, TRANSPORT_MODE_TRACKER_COMMANDS, static_cast<uint64_t>(timeout_ms) * 1000u);
    if (result != TRANSPORT_ERROR_NO_ERROR) {
        *error = "cannot connect to " + url + " (transport error " + std::to_string(result) + ")";
        return false;
    }
    connected_ = true;
    return true;
}

// Waits at most timeout_ms in total, however many pieces the package arrives in. With a timeout of
// 0 it still returns a package that is already buffered, because parsing comes before the deadline
// check.
bool ItpClient::next_package(itp_package_t* package, uint32_t timeout_ms, std::string* error) {
    const uint64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // One receive can bring several packages, so the flag stays set after a package is
        // returned and the next call parses again before it waits. Only a request for more data
        // clears it.
        if (data_pending_) {
            const itp_parser_error_t parsed = itp_parser_parse(parser_, package);
            if (parsed != ITP_PARSER_ERROR_NEED_MORE_DATA) {
                if (parsed == ITP_PARSER_ERROR_NO_ERROR) {
                    return true;
                }
                *error = std::string("itp parser: ") + itp_parser_string_from_error(parsed);
                return false;
            }
            data_pending_ = false;
        }
        const uint64_t now = now_ms();
        if (now >= deadline) {
            *error = "no answer from the tracker in time";
            return false;
        }
        transport_t* transports[1] = {transport_};
        int fired = -1;
        const transport_error_t waited = transport_wait(transports, 1, (deadline - now) * 1000u, &fired);
        if (waited == TRANSPORT_ERROR_TIMED_OUT) {
            // Goes back to the deadline check, which reports the time-out.
            continue;
        }
        size_t size = 0;
        const uint8_t* data = nullptr;
        int client = 0;
        if (waited != TRANSPORT_ERROR_NO_ERROR ||
            transport_receive(transport_, &size, &data, &client) != TRANSPORT_ERROR_NO_ERROR) {
            connected_ = false;
            *error = "the connection to the tracker broke";
            return false;
        }
        if (size > 0) {
            itp_parser_add_data(parser_, data, static_cast<uint32_t>(size));
            data_pending_ = true;
        }
    }
}

// Sends one request and waits for the response with the same transaction id. Other packages read
// meanwhile are discarded, so gaze rows that arrive during a request are lost to next_gaze().
bool ItpClient::request(const Builder& build, itp_package_t* answer, std::string* error) {
    uint8_t buffer[1024];
    const uint32_t transaction_id = next_transaction_++;
    const uint32_t length = build(transaction_id, buffer, sizeof buffer);
    if (length == 0) {
        *error = "cannot build the request";
        return false;
    }
    if (transport_send(transport_, buffer, length, 0) != TRANSPORT_ERROR_NO_ERROR) {
        *error = "cannot send the request";
        return false;
    }
    const uint64_t deadline = now_ms() + kAnswerTimeoutMs;
    for (;;) {
        const uint64_t now = now_ms();
        // The test against the deadline prevents an unsigned wrap: 3 ms too late, the subtraction
        // would otherwise yield a wait of 4294967293 ms.
        if (!next_package(answer, now >= deadline ? 0 : static_cast<uint32_t>(deadline - now), error)) {
            return false;
        }
        if (answer->kind == ITP_PACKAGE_KIND_RESPONSE && answer->transaction_id == transaction_id) {
            return true;
        }
    }
}

bool ItpClient::device_information(DeviceInformation* info, std::string* error) {
    itp_package_t answer{};
    if (!request([](uint32_t id, void* buffer,
                    uint32_t size) { return itp_info_get_unit_information(id, buffer, size, nullptr); },
                 &answer, error)) {
        return false;
    }
    // Checked before the four values are read by position; *info stays untouched on failure.
    if (answer.value_count != 4) {
        *error = "the unit information answer carries " + std::to_string(answer.value_count) + " values, not 4";
        return false;
    }
    info->serial_number = text_of(answer.values[0]);
    info->model = text_of(answer.values[1]);
    info->generation = text_of(answer.values[2]);
    info->firmware_version = text_of(answer.values[3]);
    return true;
}

bool ItpClient::subscribe_gaze(std::string* error) {
    itp_package_t answer{};
    return request([](uint32_t id, void* buffer,
                      uint32_t size) { return itp_xds_subscribe(id, ITP_XDS_STREAM_GAZE, nullptr, 0, buffer, size); },
                   &answer, error);
}

bool ItpClient::unsubscribe_gaze(std::string* error) {
    itp_package_t answer{};
    return request([](uint32_t id, void* buffer,
                      uint32_t size) { return itp_xds_unsubscribe(id, ITP_XDS_STREAM_GAZE, buffer, size); },
                   &answer, error);
}

// The deadline covers the whole search, so skipped packages do not extend the wait. *row is
// written only on success.
bool ItpClient::next_gaze(GazeRow* row, uint32_t timeout_ms, std::string* error) {
    const uint64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        const uint64_t now = now_ms();
        itp_package_t package{};
        if (!next_package(&package, now >= deadline ? 0 : static_cast<uint32_t>(deadline - now), error)) {
            return false;
        }
        if (package.kind != ITP_PACKAGE_KIND_STREAM || package.stream_type != ITP_XDS_STREAM_GAZE ||
            package.value_count != 1 || package.values[0].type != ITP_VALUE_TYPE_ROW) {
            continue;
        }
        GazeRow gaze;
        const auto& columns = package.values[0].data.row;
        for (uint32_t i = 0; i < columns.count; ++i) {
            const itp_column_value_t& column = columns.columns[i];
            // Columns are matched by id and not by position, so their order in the row does not
            // matter. A missing column leaves the field at GazeRow's initial value.
            if (column.column_id == 1 && column.value.type == ITP_VALUE_TYPE_S64) {
                gaze.device_time_us = column.value.data.s64;
            }
            read_eye(column, 5, 7, &gaze.left);
            read_eye(column, 11, 13, &gaze.right);
        }
        *row = gaze;
        return true;
    }
}

}  // namespace irvos::usbd::tools
