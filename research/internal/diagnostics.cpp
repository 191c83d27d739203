// The diagnostics package: the tracker's diagnostics data, a blob whose size the program learns
// only by asking. A blob that did not fit the program's buffer is kept per tracker address until
// the next call with a buffer picks it up.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "research/internal/boundary.h"
#include "research/internal/gaze_data.h"
#include "research/internal/linked_list.h"
#include "research/internal/modules.h"
#include "research/internal/research_settings.h"
#include "research/internal/status.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"
#include "src/api/irvos_internal.h"

namespace {

struct StoredData {
    std::string address;
    std::vector<uint8_t> data;
};

// The kept blobs. The list locks each of its own operations; `stored_lock` makes taking a blob
// out (find, then unlink) and replacing one single steps, so two calls never get the same blob.
std::mutex stored_lock;
irvos_linked_list_t* stored = nullptr;  // guarded by stored_lock

void free_stored_data(void* data) { delete static_cast<StoredData*>(data); }

int stored_data_compare(void* data, void* key) {
    return static_cast<StoredData*>(data)->address == *static_cast<const std::string*>(key) ? 1 : 0;
}

// The kept blob of `address`, out of the list and now the caller's; null when none is kept.
std::unique_ptr<StoredData> get_stored_data(const std::string& address) {
    const std::lock_guard lock(stored_lock);
    auto* found = static_cast<StoredData*>(
        irvos_linked_list_get(stored, stored_data_compare, const_cast<std::string*>(&address)));
    if (found != nullptr) {
        irvos_linked_list_remove_dont_free(stored, found);
    }
    return std::unique_ptr<StoredData>(found);
}

// Keeps `entry` as the blob of its address. A blob the address had already goes: only the newest
// can still be asked for, and the list must not grow with every call that only asks the size.
void add_stored_data(std::unique_ptr<StoredData> entry) {
    const std::lock_guard lock(stored_lock);
    if (stored == nullptr) {
        return;
    }
    void* older = irvos_linked_list_get(stored, stored_data_compare, &entry->address);
    if (older != nullptr) {
        irvos_linked_list_remove(stored, older);
    }
    irvos_linked_list_add(stored, entry.release(), free_stored_data);
}

// One fetch: the program's record, whether a later delivery did not fit, and the copy of a
// delivery that did not fit the buffer.
struct ReadJob {
    IrvosResearchDiagnosticsPackage* package = nullptr;
    bool delivered = false;
    bool overflow = false;
    bool out_of_memory = false;
    std::vector<uint8_t> kept;
    bool has_kept = false;
};

void receive_diagnostics_data(const void* data, size_t size, void* user_data) {
    auto* job = static_cast<ReadJob*>(user_data);
    IrvosResearchDiagnosticsPackage* package = job->package;
    if (package->buffer_size >= size) {
        if (size != 0) {
            std::memcpy(package->buffer, data, size);
        }
    } else if (job->delivered) {
        job->overflow = true;
    } else {
        // The client runtime calls this from its own code: nothing may be thrown through it.
        try {
            const auto* bytes = static_cast<const uint8_t*>(data);
            job->kept.assign(bytes, bytes + size);
            job->has_kept = true;
        } catch (const std::bad_alloc&) {
            job->out_of_memory = true;
        }
    }
    job->delivered = true;
    package->data_size = size;
}

// The client calls of one fetch (on the tracker's task thread).
IrvosResearchStatus vy_diagnostics_get_data(irvos_device_t* device, ReadJob* job) {
    const IrvosResearchDiagnosticsPackage& package = *job->package;
    irvos_error_t error = IRVOS_ERROR_NO_ERROR;
    if (package.data_selector != 0) {
        error = irvos_diagnostics_dump_images(device, package.image_dump_first, package.image_dump_second);
    }
    if (error == IRVOS_ERROR_NO_ERROR) {
        error = irvos_diagnostics_get_data(device, package.data_selector, receive_diagnostics_data, job);
    }
    if (job->out_of_memory) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    return job->overflow ? QALVO_STATUS_BUFFER_TOO_SMALL : convert_vy_error_code(error);
}

// The gaze subscription that one tracker model needs while its diagnostics data is read; its
// samples are not wanted.
void ignore_gaze_data(QalvoGazeData*, void*) {}

IrvosResearchStatus get_diagnostics_package(QalvoEyeTracker* eyetracker, IrvosResearchDiagnosticsPackage* package) {
    const std::string address = eyetracker_get_address(eyetracker);
    const std::string serial_number = eyetracker_get_serial_number(eyetracker);

    if (package->buffer_size != 0) {
        if (const std::unique_ptr<StoredData> kept = get_stored_data(address)) {
            IrvosResearchStatus status = QALVO_STATUS_BUFFER_TOO_SMALL;
            if (package->buffer_size >= kept->data.size()) {
                if (!kept->data.empty()) {
                    std::memcpy(package->buffer, kept->data.data(), kept->data.size());
                }
                status = QALVO_STATUS_OK;
            }
            return status;
        }
    }

    const bool hold_gaze = irvos::research::is_diagnostics_gaze_model(serial_number);
    if (hold_gaze) {
        const IrvosResearchStatus subscribed = gaze_data_stream_subscribe(eyetracker, ignore_gaze_data, nullptr, nullptr);
        if (subscribed != QALVO_STATUS_OK) {
            return subscribed;
        }
    }
    ReadJob job;
    job.package = package;
    // The subscription's own work is queued on the task thread before this read, so the tracker
    // streams gaze while it hands over the data.
    const IrvosResearchStatus status = eyetracker_run(
        eyetracker, [&job](QalvoEyeTracker*, irvos_device_t* device) { return vy_diagnostics_get_data(device, &job); });
    if (hold_gaze) {
        gaze_data_stream_unsubscribe(eyetracker, reinterpret_cast<void (*)(void)>(ignore_gaze_data));
    }
    if (status == QALVO_STATUS_OK && job.has_kept) {
        add_stored_data(std::make_unique<StoredData>(StoredData{address, std::move(job.kept)}));
    }
    return status;
}

}  // namespace

void diagnostics_initialize() {
    const std::lock_guard lock(stored_lock);
    if (stored == nullptr) {
        stored = irvos_linked_list_create();
    }
}

void diagnostics_terminate() {
    const std::lock_guard lock(stored_lock);
    irvos_linked_list_destroy(stored);
    stored = nullptr;
}

extern "C" IrvosResearchStatus qalvo_get_diagnostics_package(IrvosResearchEyeTracker eyetracker,
                                                             IrvosResearchDiagnosticsPackage* package) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        // A buffer size with no buffer would be written through a null pointer.
        const bool given = package != nullptr && (package->buffer != nullptr || package->buffer_size == 0);
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, given, &acting);
        return checked != QALVO_STATUS_OK ? checked : get_diagnostics_package(acting, package);
    });
}
