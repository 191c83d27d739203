// The tracker's protocol extensions (1800, 1810, 1820) and the custom command (5000), which
// passes an opaque block to the tracker and its opaque answer back.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/answer_values.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::kRequestTimeoutUs;

// Lists and enables protocol extensions and carries the custom command. The two enumerate
// operations differ in their builder and share list_extensions, which decodes the answer and calls
// the receiver once per entry. send_custom_command checks protocol, pointers and size in that
// order, then lets hand_blob pass the answer on. It waits up to 15 seconds (15'000'000 us) instead
// of the usual kRequestTimeoutUs.
constexpr int64_t kCustomCommandTimeoutUs = 15'000'000;
constexpr uint32_t kCustomCommandProtocol = 0x10002;

}  // namespace

// The receiver must not be null: it is called without a check here, and both callers refuse null
// beforehand. They also do the logging, so a failure carries the name of the public operation.
tracker_error_t tracker_itp_t::list_extensions(AnswerBuilder builder, tracker_extension_receiver_t receiver,
                                               void* user_data) {
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        if (validate_package(&answer, ITP_VALUE_TYPE_EXTENSION_LIST) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& list = answer.values[0].data.extensions;
        for (uint32_t i = 0; i < list.count; ++i) {
            // A fresh zeroed record is made for each entry and lives on the stack, so the receiver
            // must copy whatever it wants to keep after it returns.
            tracker_extension_t extension{};
            extension.first_value = list.items[i].first_value;
            extension.second_value = list.items[i].second_value;
            irvos::tracker::copy_text(extension.name, list.items[i].name);
            extension.third_value = list.items[i].third_value;
            receiver(&extension, user_data);
        }
        return TRACKER_ERROR_NO_ERROR;
    };
    return run_request(kRequestTimeoutUs, irvos::tracker::bare_request(builder), read);
}

tracker_error_t tracker_itp_t::enumerate_extensions(tracker_extension_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "enumerate_extensions");
    return TRACKER_ITP_LOG(list_extensions(itp_extension_enumerate_available, receiver, user_data),
                           "enumerate_extensions");
}

tracker_error_t tracker_itp_t::enumerate_enabled_extensions(tracker_extension_receiver_t receiver, void* user_data) {
    if (receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "enumerate_enabled_extensions");
    return TRACKER_ITP_LOG(list_extensions(itp_extension_enumerate_enabled, receiver, user_data),
                           "enumerate_enabled_extensions");
}

// Its result goes back without a line of its own; the low-blink operations log it under theirs.
tracker_error_t tracker_itp_t::enable_extension(uint32_t extension) {
    return run_request(kRequestTimeoutUs, [extension](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_extension_enable(id, extension, buffer, capacity);
    });
}

// An empty block (size 0) is sent as an empty blob.
tracker_error_t tracker_itp_t::send_custom_command(void* data, size_t size, tracker_blob_receiver_t receiver,
                                                   void* user_data) {
    if (below(kCustomCommandProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    // An empty block still needs a non-null data pointer; size 0 does not excuse it.
    if (data == nullptr || receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "send_custom_command");
    // This has to come before the cast in build, which would cut a 64-bit size to its low 32 bits:
    // 0x100000001 would be announced as 1 byte.
    if (!block_fits_wire(size)) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "send_custom_command");
    const auto build = [data, size](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_custom_command(id, data, static_cast<uint32_t>(size), buffer, capacity, nullptr);
    };
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        return hand_blob(answer, receiver, user_data);
    };
    return TRACKER_ITP_LOG(run_block_request(size, nullptr, kCustomCommandTimeoutUs, build, read),
                           "send_custom_command");
}
