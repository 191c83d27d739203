// The table of result codes with their names and sentences.
#include "src/core/error_text.h"

#include <array>
#include <cstdio>

namespace {

// Turns a result code into a name for log lines or a sentence for callers, using one table indexed
// by the code itself. Both lookups ask find for the row and fall back on format_undefined when the
// code lies outside the table. They differ at the reserved row, which has a sentence but a null
// name, so only the name lookup treats that code as undefined.
struct ErrorText {
    const char* name;      // null: the code has no name
    const char* sentence;
};

// A row's position is its code, 0 to 17, so rows cannot be reordered or removed; the nameless row
// keeps place 2 occupied. A new code goes at the end, with the array size raised.
constexpr std::array<ErrorText, 18> kErrorTexts{{
    {"IRVOS_ERROR_NO_ERROR", "No error."},
    {"IRVOS_ERROR_INTERNAL", "Internal error. Not recoverable. Please contact support."},
    {nullptr, "Reserved error code. Please contact support."},
    {"IRVOS_ERROR_NOT_SUPPORTED", "Attempt to use a feature which is not supported."},
    {"IRVOS_ERROR_NOT_AVAILABLE", "No device is available."},
    {"IRVOS_ERROR_CONNECTION_FAILED", "Connection to the eye tracker was lost or could not be established."},
    {"IRVOS_ERROR_TIMED_OUT", "The wait timed out after the "
                              "specified time period."},
    {"IRVOS_ERROR_ALLOCATION_FAILED", "Memory could not be allocated."},
    {"IRVOS_ERROR_INVALID_PARAMETER", "API usage error: Invalid parameter."},
    {"IRVOS_ERROR_CALIBRATION_ALREADY_STARTED", "API usage error: Calibration already started."},
    {"IRVOS_ERROR_CALIBRATION_NOT_STARTED", "API usage error: Calibration not started."},
    {"IRVOS_ERROR_ALREADY_SUBSCRIBED", "API usage error: Already subscribed."},
    {"IRVOS_ERROR_NOT_SUBSCRIBED", "API usage error: Not subscribed."},
    {"IRVOS_ERROR_OPERATION_FAILED", "Operation failed."},
    {"IRVOS_ERROR_CONFLICTING_API_INSTANCES", "API usage error: Conflicting API instances."},
    {"IRVOS_ERROR_CALIBRATION_BUSY", "Another device is currently calibrating."},
    {"IRVOS_ERROR_CALLBACK_IN_PROGRESS", "API usage error: An API function was called from within an API callback"},
    {"IRVOS_ERROR_TOO_MANY_SUBSCRIBERS", "Too many subscribers for requested stream"},
}};

// Codes are compared as unsigned, so negative codes are undefined too.
const ErrorText* find(irvos_error_t code) {
    // With a 32-bit unsigned, -1 turns into 4294967295 and fails the one bounds check below.
    const auto index = static_cast<unsigned>(code);
    return index < kErrorTexts.size() ? &kErrorTexts[index] : nullptr;
}

// The texts for undefined codes live in per-thread buffers, so concurrent callers never
// overwrite each other's text.
const char* format_undefined(char (&buffer)[64], const char* format, irvos_error_t code) {
    // The buffer is passed as a reference to an array, so sizeof gives 64 and not the size of a
    // pointer.
    std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned>(code));
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

}  // namespace

const char* string_from_irvos_error(irvos_error_t code) {
    const ErrorText* text = find(code);
    // Code 2 finds a row but no name, and so continues to "Undefined irvos error (0x2)."
    if (text != nullptr && text->name != nullptr) {
        return text->name;
    }
    thread_local char undefined[64];
    return format_undefined(undefined, "Undefined irvos error (0x%x).", code);
}

const char* irvos_error_sentence(irvos_error_t code) {
    // No null check is needed on the sentence, because each row has one, the reserved row
    // included.
    if (const ErrorText* text = find(code)) {
        return text->sentence;
    }
    // Separate from the buffer of string_from_irvos_error, so a thread can hold the name and the
    // sentence of one undefined code together.
    thread_local char undefined[64];
    return format_undefined(undefined, "Undefined error (0x%x). Please contact support.", code);
}
