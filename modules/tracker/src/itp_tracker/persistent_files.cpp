// Files in the tracker's persistent storage: read (3080), write (3070), erase (3090) and list
// (3060, at most ten names). Names and arguments are checked before the protocol version; the
// listing without a receiver only asks the tracker, which is how the storage is probed.
#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

using irvos::tracker::kRequestTimeoutUs;

// The four file operations share this gate; below it they answer TRACKER_ERROR_NOT_SUPPORTED
// without building a request or writing a log line.
constexpr uint32_t kFilesProtocol = 0x10004;

}  // namespace

tracker_error_t tracker_itp_t::persistent_file_read(const char* name, tracker_blob_receiver_t receiver,
                                                    void* user_data) {
    if (name == nullptr || receiver == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "persistent_file_read");
    if (below(kFilesProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    // The lambda holds the pointer and not the text, so name must stay valid until run_request is
    // done with it.
    const auto build = [name](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_persistent_file_read(id, name, buffer, capacity, nullptr);
    };
    const auto read = [this, receiver, user_data](const itp_package_t& answer) {
        // The answer must be a string followed by a blob. This check has to come first, because
        // values[1] is read as a blob right after it.
        if (validate_package(&answer, ITP_VALUE_TYPE_STRING, ITP_VALUE_TYPE_BLOB) != 0) return TRACKER_ERROR_INTERNAL;
        const auto& blob = answer.values[1].data.blob;
        // The receiver runs only for an answer that passed the check, so a failed read never calls
        // it. The bytes belong to the answer, and the receiver should copy what it keeps.
        receiver(blob.data, static_cast<size_t>(blob.size), user_data);
        return TRACKER_ERROR_NO_ERROR;
    };
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs, build, read), "persistent_file_read");
}

// The content goes out whole, for which the send buffer grows to its size and 1,024 bytes more.
tracker_error_t tracker_itp_t::persistent_file_write(const char* name, void* data, size_t size) {
    // A size of 0 is refused, so an empty file cannot be written through this call.
    if (name == nullptr || data == nullptr || size == 0) {
        return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "persistent_file_write");
    }
    // The size is tested while it is still a size_t. The builder below gets it as uint32_t, and
    // that cast keeps only the low 32 bits: 0x100000001 would become 1.
    if (!block_fits_wire(size)) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "persistent_file_write");
    if (below(kFilesProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    const auto build = [name, data, size](uint32_t id, uint8_t* buffer, uint32_t capacity) {
        return itp_persistent_file_write(id, name, data, static_cast<uint32_t>(size), buffer, capacity, nullptr);
    };
    return TRACKER_ITP_LOG(run_block_request(size, nullptr, kRequestTimeoutUs, build, no_answer_read()),
                           "persistent_file_write");
}

tracker_error_t tracker_itp_t::persistent_file_erase(const char* name) {
    if (name == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "persistent_file_erase");
    if (below(kFilesProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    // No reader is passed, since the caller gets nothing back from an erase but the error code.
    return TRACKER_ITP_LOG(run_request(kRequestTimeoutUs,
                                       [name](uint32_t id, uint8_t* buffer, uint32_t capacity) {
                                           return itp_persistent_file_erase(id, name, buffer, capacity, nullptr);
                                       }),
                           "persistent_file_erase");
}

tracker_error_t tracker_itp_t::persistent_file_enumerate(tracker_name_receiver_t receiver, void* user_data) {
    // No argument check stands before the gate as in the other three, because a null receiver is a
    // valid call here.
    if (below(kFilesProtocol)) return TRACKER_ERROR_NOT_SUPPORTED;
    return TRACKER_ITP_LOG(list_names(itp_persistent_file_list, receiver, user_data), "persistent_file_enumerate");
}
