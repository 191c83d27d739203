// Feeds arbitrary bytes to vysp_parse_message in pieces, reads every field of every message
// the handler receives, and re-encodes the messages whose reading is stable (device list,
// stream status, device-list change) to check that a second reading gives the same record.
//
// Input: the first byte chooses the piece size (1 to 256 bytes), the rest is the stream.
// Built twice: for the standard codec, and with IRVOS_RESEARCH_BUILD, which also reads the
// statistics messages (types 45 and 46).
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/vysp/vysp.h"

namespace {

// Runs the vysp parser over fuzz input and traps when a rule is broken. LLVMFuzzerTestOneInput
// creates one context and feeds it the stream in pieces; the parser calls handle with a message,
// and handle checks texts, ranges and error codes before it passes the message to reencode. There
// a second context builds the same message, keep_frame collects the frame, and parsing that frame
// lets compare match the two records. Failures end in check, whose trap stops the process so that
// the fuzzer keeps the input.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Texts in records must be terminated inside their arrays.
template <size_t N>
void check_text(const char (&text)[N]) {
    // strnlen gives N when no zero byte lies inside the array, so an unterminated text fails
    // without a read past its end. In a char[4], "abc" gives 3 and passes, while four letters give
    // 4 and trap.
    check(strnlen(text, N) < N);
}

void check_device(const vysp_device_info_t& d) {
    check_text(d.url);
    check_text(d.serial_number);
    check_text(d.model);
    check_text(d.generation);
    check_text(d.firmware_version);
    check_text(d.extra_info);
    check_text(d.display_info.display_id);
    check(d.display_info_state <= 3 && d.readiness <= 7 && d.display_info.virtual_bounds_validity <= 1);
}

struct Frames {
    std::vector<std::vector<uint8_t>> sent;
};

// Output callback for the builders; user_data is the Frames of the calling reencode. The bytes are
// copied because the frame is parsed only after the builder has returned.
void keep_frame(const void* data, size_t size, void* user_data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Frames*>(user_data)->sent.emplace_back(bytes, bytes + size);
}

// Carries the first reading into the callback of the second parse. `seen` proves that the callback
// ran; without it, a parse that delivers no message would pass with nothing compared.
struct Reparsed {
    const vysp_message_t* first;
    bool seen = false;
};

void compare(const vysp_message_t* again, void* user_data) {
    auto* r = static_cast<Reparsed*>(user_data);
    const vysp_message_t& m = *r->first;
    r->seen = true;
    // The types must agree before the switch, which reads both payloads through the member that
    // m.type selects.
    check(again->type == m.type && again->id == m.id);
    switch (m.type) {
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES: {
            const auto& a = m.payload.response_list_devices;
            const auto& b = again->payload.response_list_devices;
            check(a.op_error == b.op_error && a.device_count == b.device_count);
            // A zero count skips memcmp, so the pointer of an empty list is never used. Whole
            // structs are compared, including the bytes behind each text's terminator, so both
            // readings must fill those alike.
            check(a.device_count == 0 ||
                  std::memcmp(a.devices, b.devices, sizeof(vysp_device_info_t) * static_cast<size_t>(a.device_count)) == 0);
            break;
        }
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: {
            const auto& a = m.payload.request_notify_stream_status;
            const auto& b = again->payload.request_notify_stream_status;
            check(a.started_count == b.started_count && a.stopped_count == b.stopped_count);
            // Entries count as 4 bytes each, so three started streams compare 12 bytes.
            check(a.started_count == 0 || std::memcmp(a.started, b.started, 4 * static_cast<size_t>(a.started_count)) == 0);
            check(a.stopped_count == 0 || std::memcmp(a.stopped, b.stopped, 4 * static_cast<size_t>(a.stopped_count)) == 0);
            break;
        }
        case VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE:
            check(std::memcmp(&m.payload.device_list_change, &again->payload.device_list_change,
                              sizeof m.payload.device_list_change) == 0);
            break;
        default:
            break;
    }
}

// Builds `m` again with the builders and parses the frame in a fresh context.
void reencode(const vysp_message_t& m) {
    alignas(16) unsigned char buffer[VYSP_CONTEXT_MIN_SIZE];
    vysp_context_t* context = nullptr;
    // The message needs a context of its own here, because the outer one is still inside the
    // vysp_parse_message call that led to handle.
    check(vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr) == VYSP_ERROR_NO_ERROR);
    Frames frames;
    // Holds an error until a builder has run, so the check after the switch can pass only on a
    // builder's own result.
    vysp_error_t built = VYSP_ERROR_INVALID_PARAMETER;
    switch (m.type) {
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES: {
            const auto& d = m.payload.response_list_devices;
            built = vysp_response_list_devices(context, m.id, d.op_error, d.devices, d.device_count, keep_frame, &frames);
            break;
        }
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: {
            const auto& s = m.payload.request_notify_stream_status;
            built = vysp_request_notify_stream_status(context, m.id, s.started, s.started_count, s.stopped,
                                                      s.stopped_count, keep_frame, &frames);
            break;
        }
        case VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE: {
            const auto& c = m.payload.device_list_change;
            // This builder takes the timestamp before the id, unlike the two above. m.id is passed
            // on because compare expects equal ids.
            built = vysp_subscription_device_list_change(context, c.timestamp_us, m.id, c.url, c.change, c.readiness,
                                                         keep_frame, &frames);
            break;
        }
        default:
            // Other types are not re-encoded. Each way out of this function has to destroy the
            // context itself, before the local buffer it was created in goes out of scope.
            vysp_context_destroy(context);
            return;
    }
    check(built == VYSP_ERROR_NO_ERROR && frames.sent.size() == 1);
    // A list whose entries share one table on the wire grows when each is written out.
    if (frames.sent[0].size() - 12 > VYSP_MAX_PAYLOAD_SIZE) {
        vysp_context_destroy(context);
        return;
    }
    Reparsed reparsed{&m};
    const vysp_error_t parsed =
        vysp_parse_message(context, frames.sent[0].data(), frames.sent[0].size(), compare, &reparsed);
    // The whole frame went in with one call, so a request for more data counts as a failure here
    // too.
    check(parsed == VYSP_ERROR_NO_ERROR && reparsed.seen);
    vysp_context_destroy(context);
}

#if defined(IRVOS_RESEARCH_BUILD)
// The highest type that handle accepts. It depends on the build, so a standard codec that delivers
// a statistics message traps.
constexpr uint32_t kLastType = VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS;
#else
constexpr uint32_t kLastType = VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE;
#endif

// Looks the type up in a fixed list, and handle reads payload.result only when it is found: type 3
// is listed, type 2 is not. A request added here by mistake would have other payload bytes checked
// as an error code.
bool is_answer(uint32_t type) {
    static constexpr uint32_t kAnswers[] = {1,  3,  5,  7,  10, 12, 14, 17, 19, 21, 23, 25, 29, 31, 34, 36, 39, 41, 43,
#if defined(IRVOS_RESEARCH_BUILD)
                                            46,
#endif
    };
    for (uint32_t answer : kAnswers) {
        if (type == answer) return true;
    }
    return false;
}

void handle(const vysp_message_t* message, void*) {
    const vysp_message_t& m = *message;
    check(m.type <= kLastType);
    switch (m.type) {
        case VYSP_OP_TYPE_REQUEST_INITIALIZE:
            // This url is a pointer that may be null, not an array of known size, so check_text
            // does not fit and null is passed over.
            if (m.payload.request_initialize.url != nullptr) (void)strlen(m.payload.request_initialize.url);
            break;
        case VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO:
            if (m.payload.response_get_display_info.display_id != nullptr) {
                (void)strlen(m.payload.response_get_display_info.display_id);
            }
            break;
        case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES:
            for (int32_t i = 0; i < m.payload.response_list_devices.device_count; ++i) {
                check_device(m.payload.response_list_devices.devices[i]);
            }
            break;
        case VYSP_OP_TYPE_RESPONSE_LIST_PROFILES:
            for (int32_t i = 0; i < m.payload.response_list_profiles.profile_count; ++i) {
                check_text(m.payload.response_list_profiles.profiles[i].name);
            }
            break;
        case VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE:
            check_text(m.payload.response_get_current_profile.profile->name);
            check(m.payload.response_get_current_profile.profile->correction < 3);
            break;
        case VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE:
            // Only the name is checked for this request; the bound on `correction` is applied to
            // the response above alone.
            check_text(m.payload.request_set_current_profile.profile->name);
            break;
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: {
            const auto& s = m.payload.request_notify_stream_status;
            for (int32_t i = 0; i < s.started_count; ++i) check(s.started[i] <= 14);
            for (int32_t i = 0; i < s.stopped_count; ++i) check(s.stopped[i] <= 14);
            break;
        }
        case VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE:
            check_text(m.payload.device_list_change.url);
            check(m.payload.device_list_change.change <= 2 && m.payload.device_list_change.readiness <= 7);
            break;
#if defined(IRVOS_RESEARCH_BUILD)
        case VYSP_OP_TYPE_REQUEST_SEND_STATISTICS:
            check_text(m.payload.request_send_statistics.key);
            check_text(m.payload.request_send_statistics.value);
            break;
#endif
        default:
            break;
    }
    // Stands outside the switch so that an answer with a case of its own above gets this check as
    // well.
    if (is_answer(m.type)) {
        check(m.payload.result.op_error <= 7);
    }
    // Called while the message is still lent to this callback, so nothing of it has to be kept
    // after the return.
    reencode(m);
}

// The limit counts the terminator: a line of 255 characters passes and one of 256 traps.
void log_line(void*, vysp_log_level_t, const char* text) { check(strlen(text) < 256); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // A first byte of 0 gives pieces of 1 byte and 255 gives 256, so the step is never zero and
    // the loop ends.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    // Skips the byte that chose the piece size. An input of one byte leaves size 0, and then the
    // context is only created and destroyed.
    ++data;
    --size;
    alignas(16) unsigned char buffer[VYSP_CONTEXT_MIN_SIZE];
    const vysp_custom_log_t log{nullptr, log_line};
    vysp_context_t* context = nullptr;
    check(vysp_context_create(&context, buffer, sizeof buffer, nullptr, &log) == VYSP_ERROR_NO_ERROR);
    for (size_t at = 0; at < size; at += piece) {
        // The last piece takes what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        const size_t n = size - at < piece ? size - at : piece;
        const vysp_error_t result = vysp_parse_message(context, data + at, n, handle, nullptr);
        // Invalid data does not end the loop. The next pieces go into the same context, which also
        // exercises parsing after an error; any other result traps.
        check(result == VYSP_ERROR_NO_ERROR || result == VYSP_ERROR_NEED_MORE_DATA ||
              result == VYSP_ERROR_INVALID_DATA);
    }
    vysp_context_destroy(context);
    return 0;
}
