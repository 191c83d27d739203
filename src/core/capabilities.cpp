// The capability rules.
#include "src/core/capabilities.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "src/core/conversions.h"
#include "src/core/logging.h"
#include "src/core/settings.h"

namespace {

// Answers what a device can do from three sources: the model-code and generation lists of the
// settings, the streams stored in the device block, and questions put to the tracker. Rules that
// the lists can settle never reach the tracker. Most rules write 1 or 0 through `supported` and
// keep the return value for failures, so "not supported" is a successful answer. Where the tracker
// is asked a single question, from_tracker_question turns its reply into that pair;
// supports_columns instead counts matches in a receiver that the tracker calls.
constexpr const char kSource[] = "capabilities";
constexpr std::string_view kWearableGenerationPrefix = "VR";

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// not read past its end. The view points into the device block and must not outlive it.
std::string_view text(const char* field, size_t size) { return {field, strnlen(field, size)}; }
std::string_view serial_number(const irvos_device_t* device) {
    return text(device->device_info.serial_number, sizeof device->device_info.serial_number);
}
std::string_view generation(const irvos_device_t* device) {
    return text(device->device_info.generation, sizeof device->device_info.generation);
}
bool wearable(const irvos_device_t* device) { return generation(device).starts_with(kWearableGenerationPrefix); }

// Takes effect even when the tracker lists the stream; for other stream ids the model list is not
// consulted.
bool image_like_stream_hidden(const irvos_device_t* device, int32_t stream_id) {
    return (stream_id == TRACKER_STREAM_ID_IMAGE || stream_id == TRACKER_STREAM_ID_CLEAN_IR) &&
           irvos::core::model_code_listed(irvos::core::kNoImageStreamModels, serial_number(device));
}

// The stored stream-list entries.
const tracker_stream_type_t* listed_stream(const irvos_device_t* device, int32_t stream_id) {
    // stream_count is the number the tracker listed and can exceed the array: with 12 listed, only
    // the 10 stored entries are searched.
    const int32_t stored = std::min(device->stream_count, irvos::core::kStreamListSize);
    for (int32_t i = 0; i < stored; ++i) {
        // Tracker ids of 12 and above convert to 0, so they cannot match a nonzero id.
        if (irvos_stream_id_from_tracker_stream_id(device->streams[i].stream_id) == stream_id) return &device->streams[i];
    }
    return nullptr;
}

// Returns the error it logs, so a rule can fail in one statement. Line and function come from the
// caller, which makes the log name the rule and not this helper.
irvos_error_t logged(const irvos_device_t* device, irvos_error_t error, int line, const char* function) {
    internal_log_failure(device->api, kSource, line, string_from_irvos_error(error), static_cast<uint32_t>(error),
                         function);
    return error;
}

// The answer of a rule that asked the tracker: a question the tracker does not know means
// "not supported", a tracker out of reach a connection failure.
irvos_error_t from_tracker_question(const irvos_device_t* device, tracker_error_t asked, bool answer,
                                    irvos_supported_t* supported, int line, const char* function) {
    // `answer` counts only when the tracker reported no error. On the two logged paths
    // `*supported` is not written, so it keeps whatever the rule or its caller put there.
    switch (asked) {
        case TRACKER_ERROR_NO_ERROR: *supported = answer ? 1 : 0; return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_NOT_SUPPORTED: *supported = 0; return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return logged(device, IRVOS_ERROR_CONNECTION_FAILED, line, function);
        default: return logged(device, IRVOS_ERROR_INTERNAL, line, function);
    }
}

// Carries the wanted columns into the receiver and the tally back out. The column array is
// borrowed and must stay alive for the whole enumeration.
struct ColumnCount {
    const int* columns;
    int32_t count;
    int32_t matches;
};

}  // namespace

int32_t supports_stream(const irvos_device_t* device, int32_t stream_id) {
    if (image_like_stream_hidden(device, stream_id)) return 0;
    return listed_stream(device, stream_id) != nullptr ? 1 : 0;
}

void stream_type_column_receiver(const tracker_stream_type_column_t* column, void* counting_context) {
    auto* count = static_cast<ColumnCount*>(counting_context);
    // Adds how often the reported column occurs in the wanted list: for {18, 19}, column 18 adds 1
    // and column 30 adds 0. A column wanted twice adds 2, so the total can still reach `count`.
    // The comparison relies on the tracker reporting each column once.
    count->matches += static_cast<int32_t>(
        std::count(count->columns, count->columns + count->count, static_cast<int>(column->column_id)));
}

irvos_error_t supports_columns(irvos_device_t* device, irvos_supported_t* supported, int32_t stream_id,
                               const int* columns, int32_t count) {
    // Without a device there is no API context to log to, so this failure is returned silently.
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    // A count of 0 has to be refused here: no matches would equal no wanted columns, and the
    // answer would be yes.
    if (supported == nullptr || columns == nullptr || count <= 0) {
        return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    }
    *supported = 0;
    if (image_like_stream_hidden(device, stream_id) || listed_stream(device, stream_id) == nullptr) {
        return IRVOS_ERROR_NO_ERROR;
    }
    ColumnCount counting{columns, count, 0};
    const tracker_error_t asked =
        tracker_enumerate_stream_type_columns(device->tracker, tracker_stream_id_from_irvos_stream_id(stream_id),
                                              stream_type_column_receiver, &counting);
    // Unlike in from_tracker_question, a tracker that answers "not supported" is a failure here,
    // returned as the converted error with `*supported` left at 0.
    if (asked != TRACKER_ERROR_NO_ERROR) {
        return logged(device, irvos_error_from_tracker_error(asked), __LINE__, __func__);
    }
    *supported = counting.matches == count ? 1 : 0;
    return IRVOS_ERROR_NO_ERROR;
}

irvos_error_t supports_lowblinkmode(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    *supported = irvos::core::model_code_listed(irvos::core::kLowblinkModels, serial_number(device)) ? 1 : 0;
    return IRVOS_ERROR_NO_ERROR;
}

// The order decides: the read-only list wins over the writable list, and only a model on neither
// costs a question to the tracker.
irvos_error_t display_area_writable(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    if (irvos::core::model_code_listed(irvos::core::kReadOnlyDisplayAreaModels, serial_number(device))) {
        *supported = 0;
        return IRVOS_ERROR_NO_ERROR;
    }
    if (irvos::core::model_code_listed(irvos::core::kWritableDisplayAreaModels, serial_number(device))) {
        *supported = 1;
        return IRVOS_ERROR_NO_ERROR;
    }
    uint32_t writable = 0;
    const tracker_error_t asked = tracker_display_area_writable(device->tracker, &writable);
    return from_tracker_question(device, asked, writable == 1, supported, __LINE__, __func__);
}

// A generation starting with "VR" gets 0 whatever the list says; any other gets 1 unless it is
// listed.
irvos_error_t supports_calibration_2d(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    *supported = !wearable(device) &&
                         !irvos::core::generation_listed(irvos::core::kNoCalibration2dGenerations, generation(device))
                     ? 1
                     : 0;
    return IRVOS_ERROR_NO_ERROR;
}

// Not the plain opposite of the 2D rule: a generation that is listed there and does not start with
// "VR" gets 0 from both.
irvos_error_t supports_calibration_3d(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    *supported = wearable(device) ? 1 : 0;
    return IRVOS_ERROR_NO_ERROR;
}

irvos_error_t supports_persistent_file(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    // No receiver is passed because the files themselves do not matter; that the enumeration
    // succeeds is the answer.
    const tracker_error_t asked = tracker_persistent_file_enumerate(device->tracker, nullptr, nullptr);
    return from_tracker_question(device, asked, true, supported, __LINE__, __func__);
}

irvos_error_t supports_calibration_per_eye(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    *supported = 0;
    // Zero-filled so that the field read below has a defined value even when the question fails.
    tracker_capabilities_t capabilities{};
    const tracker_error_t asked = tracker_get_capabilities(device->tracker, &capabilities);
    return from_tracker_question(device, asked, capabilities.calibration_per_eye == 1, supported, __LINE__, __func__);
}

#if defined(IRVOS_RESEARCH_BUILD)
namespace {

// The wearable stream's columns that carry combined gaze.
constexpr int kCombinedGazeColumns[] = {18, 19, 20, 21};

}  // namespace

// A device that does not list the wearable stream is not asked (and the caller does not cache
// that answer); otherwise every combined-gaze column must be listed.
irvos_error_t supports_combined_gaze(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    // All four columns must be found: if the tracker lists 18, 19 and 20 but not 21, the tally is
    // 3 and the answer 0.
    return supports_columns(device, supported, TRACKER_STREAM_ID_WEARABLE, kCombinedGazeColumns,
                            static_cast<int32_t>(std::size(kCombinedGazeColumns)));
}

irvos_error_t supports_face_type(irvos_device_t* device, irvos_supported_t* supported) {
    if (device == nullptr) return IRVOS_ERROR_INTERNAL;
    if (supported == nullptr) return logged(device, IRVOS_ERROR_INTERNAL, __LINE__, __func__);
    *supported = 0;
    tracker_capabilities_t capabilities{};
    // A tracker that does not know the question yields 0 without an error; a lost connection
    // yields an error, with `*supported` still 0 from above.
    const tracker_error_t asked = tracker_get_capabilities(device->tracker, &capabilities);
    return from_tracker_question(device, asked, capabilities.face_type == 1, supported, __LINE__, __func__);
}
#endif
