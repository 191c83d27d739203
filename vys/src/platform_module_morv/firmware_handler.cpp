// The firmware upgrade handler. The package list is made at creation and only read afterwards;
// the device list (trackers are registered by their connection attempts, several at once), the
// allowed flag, the exit flag and the upload queue are shared under the handler's mutex, which is
// never held while a tracker is asked or a line is logged. The state callback is called on the
// worker with no lock held.
#include "vys/src/platform_module_morv/firmware_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "modules/sif/sif.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/package_match.h"
#include "vys/src/platform_module_morv/firmware_files.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

using irvos::fwupgrade::FirmwareVersion;
using irvos::platmod::PackageRead;
using irvos::platmod::scoped_lock_t;

namespace {

// Entries reserved for each of the package, device and upload lists at creation. It is a starting
// size, not a limit: the 65th tracker makes fwupg_device_plugged_in double the room to 128.
constexpr uint32_t kInitialCapacity = 64;
// The dot belongs to the constant because the scan compares from the last dot of the name onwards.
constexpr char kPackageExtension[] = ".irvospkg";
constexpr char kSearchPattern[] = "*.irvospkg";
constexpr char kWorkerName[] = "fw upgrade handler upgrade thread";

// Path and metadata of one package; the content is not kept but read again by upload() when the
// package is due.
struct PackageEntry {
    std::string path;  // folder, "/" and the file name
    irvos_fwupgrade_metadata_t metadata;
};

// One registered tracker, found by its URL. Generation and platform type stay empty until
// fwupg_device_plugged_in has asked the tracker.
struct DeviceEntry {
    std::string url;
    std::string installed_version;  // stored when a package is queued
    std::string generation;
    std::string platform_type;
};

// Holds its own copies of both strings, so the worker can use a taken entry without the lock and
// whatever happens to the device list meanwhile.
struct QueuedUpload {
    std::string package_path;
    std::string url;
};

}  // namespace

// Logging, callback and package list are set before the worker starts and are then read without
// the lock; changing one of them later would race with the worker.
struct fwupg_t {
    platmod_logging_t logging{};
    uint8_t allowed = 0;  // under mutex
    fwupg_state_callback_t callback = nullptr;
    void* callback_context = nullptr;
    std::string pkg_path;
    std::string pkg_search_pattern;
    // No element is added or removed once the worker runs, so a pointer to an entry stays valid
    // after the mutex is released.
    std::vector<PackageEntry> files;
    // Under mutex. Adding or removing a tracker can move entries, so a pointer into the list must
    // not outlive the lock it was found under.
    std::vector<DeviceEntry> devices;
    sif_context* os_context = nullptr;
    sif_mutex* mutex = nullptr;
    // Set by the last step of create() and joined by fwupg_destroy before anything it uses is
    // freed.
    sif_thread* worker = nullptr;
    uint8_t exit = 0;  // under mutex
    // Signalled after each change the worker has to look at: a queued upload, the allowed flag or
    // the exit flag.
    sif_event* wake = nullptr;
    // Under mutex. At most one entry per tracker; it grows as needed, so an upload that is due
    // is never dropped.
    std::vector<QueuedUpload> upgrade_queue;
};

namespace {

// Indexed by the numeric error code, so the order must follow the library's enum; a name inserted
// in the wrong place shifts all those after it.
const char* const kErrorNames[] = {
    "IRVOS_FWUPGRADE_ERROR_NO_ERROR",
    "IRVOS_FWUPGRADE_ERROR_INTERNAL",
    "IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED",
    "IRVOS_FWUPGRADE_ERROR_UNKNOWN_FIRMWARE_VERSION",
    "IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER",
    "IRVOS_FWUPGRADE_ERROR_PACKAGE_DEVICE_MISMATCH",
    "IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE",
    "IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_ALLOCATION_FAILED",
    "IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE",
    "IRVOS_FWUPGRADE_ERROR_DOWNGRADE_NOT_SUPPORTED",
};

const char* string_from_fwupgrade_error(irvos_fwupgrade_error_t error) {
    // As an unsigned number a negative code becomes large and fails the range check too. Codes 0
    // to 11 have a name; 0x20 gives "Undefined tracker error (0x20).".
    const auto code = static_cast<uint32_t>(error);
    if (code < std::size(kErrorNames)) return kErrorNames[code];
    // The returned text is overwritten by the next unknown code on the same thread, so it must be
    // used before then. The longest text, with eight hex digits, is 37 characters and fits.
    thread_local char undefined[64];  // per thread: two devices may fail at once
    std::snprintf(undefined, sizeof undefined, "Undefined tracker error (0x%x).", code);
    return undefined;
}

// A context of the firmware upgrade library, destroyed with the holder (also when its creation
// failed after handing one out).
struct ContextCloser {
    void operator()(irvos_fwupgrade_context_t* context) const { irvos_fwupgrade_context_destroy(context); }
};
using FwContext = std::unique_ptr<irvos_fwupgrade_context_t, ContextCloser>;

irvos_fwupgrade_error_t open_context(const std::string& url, FwContext& out) {
    irvos_fwupgrade_context_t* context = nullptr;
    const irvos_fwupgrade_error_t created = irvos_fwupgrade_context_create(&context, url.c_str(), nullptr, nullptr);
    // The holder takes the context before the result is looked at, so the caller can return on an
    // error without destroying anything itself.
    out.reset(context);
    return created;
}

// ---- Scan of the folder, at creation. ----

void fw_upgrade_file_receiver(fwupg_t* handler, const std::string& name) {
    const platmod_logging_t& logging = handler->logging;
    if (name == "." || name == "..") {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_INFO, "File name ignored : %s", name.c_str());
        return;
    }
    // The last dot decides: "a.v2.irvospkg" is taken, while "a.irvospkg.bak" ends in ".bak" and is
    // ignored. The comparison is case sensitive.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_INFO, "File name does not contain \".\" character : %s", name.c_str());
        return;
    }
    if (name.compare(dot, std::string::npos, kPackageExtension) != 0) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_INFO, "File name is not irvos package : %s", name.c_str());
        return;
    }
    // Read before the push so that the failure line can name the size aimed at, for example 128
    // when a list with room for 64 is full.
    const size_t capacity = handler->files.capacity();
    try {
        // A push that fails leaves the list as it was: this one package is missing and the scan
        // goes on with the next name.
        handler->files.push_back({handler->pkg_path + "/" + name, {}});
    } catch (...) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] File list could not be expanded! new_capacity = %d",
                    static_cast<int>(capacity * 2));
    }
}

void scan_folder(fwupg_t* handler) {
    const irvos::platmod::FolderListing listing = irvos::platmod::list_trusted_folder(handler->pkg_path);
    if (listing.result == irvos::platmod::FolderListing::Result::kRefused) {
        PLATMOD_LOG(handler->logging, PLATMOD_LOG_LEVEL_ERROR,
                    "Firmware folder %s refused: it must belong to root or to the engine's user and must not be "
                    "writable by group or others",
                    handler->pkg_path.c_str());
        return;
    }
    // A folder that could not be opened gives a listing without names, so the loop does nothing
    // and the handler simply has no packages.
    for (const std::string& name : listing.names) fw_upgrade_file_receiver(handler, name);
}

// Reads the metadata of every listed package, from the last to the first. A package that is not
// trusted leaves the list; one whose metadata cannot be read stays with empty metadata (it never
// matches a tracker).
void update_file_list(fwupg_t* handler) {
    const platmod_logging_t& logging = handler->logging;
    // Going backwards lets the loop erase entry i: only entries behind it move up, and those have
    // been handled. With i at 0 the test ends the loop before the unsigned index would wrap.
    for (size_t i = handler->files.size(); i-- > 0;) {
        PackageEntry& entry = handler->files[i];
        const char* path = entry.path.c_str();
        std::vector<uint8_t> bytes;
        // Each case except kRead goes on with the next package, so the metadata is parsed only
        // from content that was read. An entry skipped without being erased keeps the empty
        // metadata it was added with.
        switch (irvos::platmod::read_trusted_package(entry.path, bytes)) {
            case PackageRead::kRead: break;
            case PackageRead::kOpenFailed:
                PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Failed to open package file: %s", path);
                continue;
            case PackageRead::kSizeFailed:
                PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Failed to get size of the file: %s", path);
                continue;
            case PackageRead::kRefused:
                PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING,
                            "Package file %s refused: it must be a regular file that belongs to root or to the "
                            "engine's user and is not writable by group or others",
                            path);
                handler->files.erase(handler->files.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            case PackageRead::kNoMemory:
                PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Allocation failed during updating file list");
                continue;
        }
        if (irvos_fwupgrade_get_package_metadata(bytes.data(), bytes.size(), &entry.metadata) !=
            IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
            // Clears whatever the failed call may have written, so that no half-filled metadata is
            // compared with a tracker later.
            entry.metadata = {};
            PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Failed to retrieve package meta data for package: %s", path);
        }
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_INFO, "Found package file: %s", path);
    }
}

// ---- The worker. ----

struct UploadTarget {
    // Both pointers are borrowed: the target lives on the stack of upload() and the URL belongs to
    // the queue entry taken there, so neither may be used after that upload.
    fwupg_t* handler;
    const char* url;
};

// Calls out without any lock, so the callback may itself use functions that take the mutex; the
// callback is optional. It must not destroy the handler, since the worker would then join itself.
void report(fwupg_t* handler, const std::string& url, fwupg_state_t state) {
    if (handler->callback != nullptr) handler->callback(url.c_str(), state, handler->callback_context);
}

// Turns the library's states into the three the handler reports: each state other than finished
// and failed counts as uploading. upload() reports the end once more from the library's result, so
// a callback must accept the same state twice.
void upgrade_state_receiver(irvos_fwupgrade_state_t state, int32_t /*progress*/, void* user_data) {
    const auto* target = static_cast<const UploadTarget*>(user_data);
    fwupg_state_t reported = FWUPG_STATE_UPLOADING;
    if (state == IRVOS_FWUPGRADE_STATE_FINISHED) reported = FWUPG_STATE_DONE;
    if (state == IRVOS_FWUPGRADE_STATE_FAILED) reported = FWUPG_STATE_FAILED;
    if (target->handler->callback != nullptr) {
        target->handler->callback(target->url, reported, target->handler->callback_context);
    }
}

// Takes the next upload when uploads are allowed; the last entry moves into the place of the
// one taken. False when there is none or the handler is ending.
bool take_upload(fwupg_t* handler, QueuedUpload& taken, bool& exit) {
    scoped_lock_t lock(handler->mutex);
    // Copied out under the lock so that the worker can tell an ending handler from an empty or
    // blocked queue after this returns false. Exit is tested first, so uploads still queued are
    // not started.
    exit = handler->exit != 0;
    if (exit || handler->allowed == 0 || handler->upgrade_queue.empty()) return false;
    taken = std::move(handler->upgrade_queue.front());
    // Fills the gap without shifting the rest, so uploads do not run strictly in the order queued:
    // from A, B, C it takes A and leaves C, B. With a single entry there is nothing to move, and
    // the pop alone removes it.
    if (handler->upgrade_queue.size() > 1) handler->upgrade_queue.front() = std::move(handler->upgrade_queue.back());
    handler->upgrade_queue.pop_back();
    return true;
}

// One upload. An upload that cannot start is reported failed: the tracker waits in the upgrading
// state until it is told how its upload ended.
void upload(fwupg_t* handler, const QueuedUpload& entry) {
    const platmod_logging_t& logging = handler->logging;
    const char* path = entry.package_path.c_str();
    const char* url = entry.url.c_str();
    FwContext context;
    // The connection comes first, so a tracker that cannot be reached costs no reading of the
    // package.
    const irvos_fwupgrade_error_t opened = open_context(entry.url, context);
    if (opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_thread_proc",
                       "[FATAL] Failed to apply package '%s' to tracker %s", path, url);
        report(handler, entry.url, FWUPG_STATE_FAILED);
        return;
    }
    std::vector<uint8_t> bytes;
    // Ownership, mode and file type are checked again here, because the package may have been
    // changed or replaced since the scan at creation. Any result but kRead ends the upload.
    if (irvos::platmod::read_trusted_package(entry.package_path, bytes) != PackageRead::kRead) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_thread_proc", "Failed to open package: %s", path);
        report(handler, entry.url, FWUPG_STATE_FAILED);
        return;
    }
    report(handler, entry.url, FWUPG_STATE_UPLOADING);
    // Must stay in scope until the upgrade call below has returned, as the receiver passes its
    // address back with each state.
    UploadTarget target{handler, url};
    const fwupgrade_custom_state_receiver_t receiver{&target, upgrade_state_receiver};
    const irvos_fwupgrade_error_t result =
        irvos_fwupgrade_upgrade_firmware(context.get(), bytes.data(), bytes.size(), &receiver);
    bytes = {};
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_thread_proc",
                       "[FATAL] Failed to apply package '%s' to tracker %s", path, url);
        report(handler, entry.url, FWUPG_STATE_FAILED);
    } else {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_INFO, "fwupg_thread_proc",
                       "Successfully applied package '%s' to tracker %s", path, url);
        report(handler, entry.url, FWUPG_STATE_DONE);
    }
}

int fwupg_thread_proc(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* handler = static_cast<fwupg_t*>(context);
    // Each round waits for a signal, then takes uploads until take_upload refuses. A refusal
    // because the queue is empty or uploads are blocked leads back to the wait; only the exit flag
    // ends the thread.
    while (true) {
        // Signals that came while the queue was being worked count: a wake-up between the last
        // look at the queue and this wait is not lost.
        sif_simp_event_wait(handler->wake, 0);
        bool exit = false;
        QueuedUpload entry;
        while (take_upload(handler, entry, exit)) {
            try {
                // An exception that left the thread function would end the process, so it is
                // caught for each upload and the next one still gets its turn.
                upload(handler, entry);
            } catch (...) {  // no memory for a copy: the upload is reported failed
                report(handler, entry.url, FWUPG_STATE_FAILED);
            }
        }
        if (exit) return 0;
    }
}

// Releases the handler's OS objects; the worker must have ended.
void release(fwupg_t* handler) {
    // Also serves a handler that create() built only partly, hence the null checks. The context
    // goes last because the mutex and the event were created from it.
    if (handler->mutex != nullptr) sif_mutex_destroy(handler->mutex);
    if (handler->wake != nullptr) sif_event_destroy(handler->wake);
    if (handler->os_context != nullptr) sif_context_destroy(handler->os_context);
    delete handler;
}

// Needs the mutex held, and the pointer is good only while it stays held: another thread may grow
// the list or move entries once it is released.
DeviceEntry* find_entry(fwupg_t* handler, const char* url) {
    for (DeviceEntry& device : handler->devices) {
        if (device.url == url) return &device;
    }
    return nullptr;
}

fwupg_t* create(const char* folder, bool allowed, fwupg_state_callback_t callback, void* context,
                platmod_logging_t logging) {
    // The holder would only delete the struct. Failures after this point therefore pass the
    // pointer to release(), which also destroys the OS objects made so far.
    std::unique_ptr<fwupg_t> handler(new (std::nothrow) fwupg_t);
    if (handler == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create", "[FATAL] Allocation failed during fwupg_create");
        return nullptr;
    }
    handler->logging = logging;
    handler->os_context = sif_context_create(1, 1, 1, nullptr, 0);
    if (handler->os_context == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create",
                       "[FATAL] sif context could not be created during fwupg_create");
        release(handler.release());
        return nullptr;
    }
    try {
        handler->pkg_path = folder;
    } catch (...) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create", "[FATAL] Allocation failed during fwupg pkg_path");
        release(handler.release());
        return nullptr;
    }
    try {
        handler->pkg_search_pattern = kSearchPattern;
    } catch (...) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create",
                       "[FATAL] Allocation failed during fwupg pkg_search_pattern");
        release(handler.release());
        return nullptr;
    }
    // No lock is needed, or exists, yet: no other thread knows the handler before the worker is
    // created.
    handler->allowed = allowed ? 1 : 0;
    handler->callback = callback;
    handler->callback_context = context;
    // Pairs each reservation with its own log text, so one loop handles the failure of any of the
    // three lists.
    struct Reservation {
        void (*reserve)(fwupg_t&);
        const char* failure;
    };
    const Reservation reservations[] = {
        {[](fwupg_t& h) { h.files.reserve(kInitialCapacity); }, "[FATAL] Allocation failed during fwupg files"},
        {[](fwupg_t& h) { h.devices.reserve(kInitialCapacity); }, "[FATAL] Allocation failed during fwupg devices"},
        {[](fwupg_t& h) { h.upgrade_queue.reserve(kInitialCapacity); },
         "[FATAL] Allocation failed during fwupg upgrade_queue"},
    };
    for (const Reservation& reservation : reservations) {
        try {
            reservation.reserve(*handler);
        } catch (...) {
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create", "%s", reservation.failure);
            release(handler.release());
            return nullptr;
        }
    }

    // The scan runs in the caller's thread and ends before the worker exists, which is why the
    // package list needs no lock. It reads every package in full, so creation takes longer with
    // many or large packages.
    if (!handler->pkg_path.empty()) {
        scan_folder(handler.get());
        update_file_list(handler.get());
    }

    handler->mutex = sif_mutex_create(handler->os_context);
    if (handler->mutex == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create",
                       "[FATAL] Mutex could not be created during fwupg upgrade_queue");
        release(handler.release());
        return nullptr;
    }
    handler->exit = 0;
    handler->wake = sif_event_create(handler->os_context, 1);
    if (handler->wake == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create",
                       "[FATAL] Event could not be created during fwupg upgrade_queue");
        release(handler.release());
        return nullptr;
    }
    // Last, because the thread may run at once and uses the mutex, the event and the queue. It
    // also means that no failure path above has a thread to join before release().
    handler->worker = sif_thread_create(handler->os_context, fwupg_thread_proc, nullptr, kWorkerName, handler.get());
    if (handler->worker == nullptr) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "fwupg_create",
                       "[FATAL] Thread could not be created during fwupg upgrade_queue");
        release(handler.release());
        return nullptr;
    }
    // Ownership passes to the caller, who gives it back through fwupg_destroy.
    return handler.release();
}

}  // namespace

fwupg_t* fwupg_create(const char* folder, bool allowed, fwupg_state_callback_t callback, void* context,
                      platmod_logging_t logging) {
    // Tested before create(), which copies the folder into a std::string, and that must not be
    // built from null.
    if (folder == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "Failed to create firmware upgrade handler: pkg_path is NULL.");
        return nullptr;
    }
    // In a debug build the empty name becomes "."; in a release build it stays empty, so create()
    // skips the scan and the handler works without packages.
    if (folder[0] == '\0') {
#ifndef NDEBUG
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_INFO,
                    "Using current dir for fw pkg files (Stage/Debug or Stage/Release).");
        folder = ".";
#else
        // Packages from wherever the engine happens to run are never flashed in a release build.
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR,
                    "No firmware folder given; the current folder is used only by debug builds, no package is read");
#endif
    }
    return create(folder, allowed, callback, context, logging);
}

void fwupg_destroy(fwupg_t* handler) {
    if (handler == nullptr) return;
    {
        scoped_lock_t lock(handler->mutex);
        // Set before the signal, so the worker finds it when it wakes. The other way round it
        // could look too early, see no exit and wait again while the join below blocks.
        handler->exit = 1;
    }
    sif_simp_event_signal(handler->wake);
    // Returns after a running upload has ended, which can take long. No other thread may still be
    // using the handler, as it is freed next.
    sif_thread_join(handler->worker);
    release(handler);
}

void fwupg_set_fw_upgrade_allowed(fwupg_t* handler, bool allowed) {
    if (handler == nullptr) return;
    {
        scoped_lock_t lock(handler->mutex);
        // Blocking uploads does not stop the one that is running: the flag is looked at only when
        // the worker takes the next entry.
        handler->allowed = allowed ? 1 : 0;
    }
    // Allowing uploads needs this signal, or those queued while blocked would wait for some later
    // event. After blocking it is harmless: the worker finds nothing to take and waits again.
    sif_simp_event_signal(handler->wake);
}

bool fwupg_get_fw_upgrade_allowed(fwupg_t* handler) {
    if (handler == nullptr) return false;
    scoped_lock_t lock(handler->mutex);
    return handler->allowed != 0;
}

bool fwupg_device_plugged_in(fwupg_t* handler, const char* url) {
    if (handler == nullptr || url == nullptr) return false;
    const platmod_logging_t& logging = handler->logging;
    // Records under the lock how the registration went, so that the log lines can be written after
    // it is released. A URL that is already listed stays kKnown, gets no second entry and is asked
    // again.
    enum class Entry { kKnown, kAdded, kListFull, kNoUrl } entry = Entry::kKnown;
    size_t capacity = 0;
    {
        scoped_lock_t lock(handler->mutex);
        if (find_entry(handler, url) == nullptr) {
            capacity = handler->devices.capacity();
            // Set before the step it describes: if reserve throws, the value left behind tells
            // which of the two failures to log.
            entry = Entry::kListFull;
            try {
                // Growing here rather than inside push_back is what keeps the two failures apart.
                if (handler->devices.size() == capacity) handler->devices.reserve(capacity * 2);
                entry = Entry::kNoUrl;  // the room is there: only the URL's copy can fail now
                handler->devices.push_back({url, {}, {}, {}});
                entry = Entry::kAdded;
            } catch (...) {
            }
        }
    }
    if (entry == Entry::kListFull) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Device list could not be expanded! New Capacity = %d",
                    static_cast<int>(capacity * 2));
        return false;
    }
    if (entry == Entry::kNoUrl) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] URL cannot be allocated in fwupg_device_plugged_in!");
        return false;
    }
    // The tracker is asked without the lock: a firmware channel that does not answer holds up
    // only this caller.
    FwContext context;
    // Works with the caller's URL instead of a pointer into the device list, which could move or
    // lose the entry while the lock is not held.
    const irvos_fwupgrade_error_t opened = open_context(url, context);
    if (opened != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "fwupgrade context could not be created (%s)! Error = %s", url,
                    string_from_fwupgrade_error(opened));
        return false;
    }
    irvos_fwupgrade_metadata_t metadata{};
    const irvos_fwupgrade_error_t read = irvos_fwupgrade_get_eye_tracker_metadata(context.get(), &metadata);
    if (read != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "fwupgrade could not get metadata (%s)! Error = %s", url,
                    string_from_fwupgrade_error(read));
        return false;
    }
    const char* failure = nullptr;
    {
        scoped_lock_t lock(handler->mutex);
        // Looked up again because the list may have changed while the tracker was asked; a pointer
        // kept from the first lookup could be dangling.
        DeviceEntry* device = find_entry(handler, url);
        if (device == nullptr) return false;  // unplugged meanwhile
        try {
            // Names the copy about to be made, so after an exception it still tells which one
            // failed; null after both means success.
            failure = "Failed to allocate memory for platform_type";
            device->platform_type = metadata.platform_type;
            failure = "Failed to allocate memory for generation";
            device->generation = metadata.generation;
            failure = nullptr;
        } catch (...) {
        }
    }
    if (failure != nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "%s", failure);
        return false;
    }
    return true;
}

uint32_t fwupg_device_upgrade_if_necessary(fwupg_t* handler, const char* url, const char* installed_version) {
    if (handler == nullptr || url == nullptr) return FWUPG_NOT_REGISTERED;
    // A missing version is treated as empty text, since neither the parser's string view nor the
    // std::string below may be made from null.
    const char* installed = installed_version != nullptr ? installed_version : "";
    bool allowed = false;
    const PackageEntry* best = nullptr;  // the package list does not change after creation
    // The lock lies inside the try block, so it is already released when the catch block logs.
    try {
        scoped_lock_t lock(handler->mutex);
        DeviceEntry* device = find_entry(handler, url);
        if (device == nullptr) return FWUPG_NOT_REGISTERED;
        if (handler->files.empty()) return FWUPG_UP_TO_DATE;

        FirmwareVersion best_version{};
        for (const PackageEntry& package : handler->files) {
            // Both must be equal; a package for the right generation but another platform type is
            // passed over.
            if (device->generation != package.metadata.generation ||
                device->platform_type != package.metadata.platform_type) {
                continue;
            }
            const FirmwareVersion version =
                irvos::fwupgrade::parse_firmware_version(package.metadata.firmware_version);
            // The first match is taken whatever its version, and a later one replaces it only when
            // greater. Of two packages with equal versions, the one listed first stays.
            if (best == nullptr || irvos::fwupgrade::version_greater(version, best_version)) {
                best = &package;
                best_version = version;
            }
        }
        if (best == nullptr) return FWUPG_UP_TO_DATE;
        if (!irvos::fwupgrade::version_greater(best_version, irvos::fwupgrade::parse_firmware_version(installed))) {
            return FWUPG_UP_TO_DATE;  // equal or older firmware is never offered
        }

        device->installed_version = installed;
        // Builds both strings before the queue is touched, so running out of memory here leaves
        // the queued uploads as they were.
        QueuedUpload upload{best->path, url};
        // One entry per tracker: a tracker taken up again while its upload waits keeps that one
        // upload (with the package chosen now), so it is never flashed twice.
        auto queued = std::find_if(handler->upgrade_queue.begin(), handler->upgrade_queue.end(),
                                   [url](const QueuedUpload& entry) { return entry.url == url; });
        if (queued != handler->upgrade_queue.end()) {
            queued->package_path = std::move(upload.package_path);
        } else {
            handler->upgrade_queue.push_back(std::move(upload));
        }
        // Read under the same lock as the queue change, so the answer fits the moment of queuing;
        // the flag may change before the caller sees it.
        allowed = handler->allowed != 0;
    } catch (...) {
        PLATMOD_LOG(handler->logging, PLATMOD_LOG_LEVEL_ERROR,
                    "[FATAL] Upgrade queue could not be expanded! Package %s not queued for device %s",
                    best != nullptr ? best->path.c_str() : "", url);
        return FWUPG_NOT_REGISTERED;
    }
    // Sent after the lock is released, as the worker needs the mutex as soon as it wakes. It is
    // sent for blocked uploads too; the worker then leaves them queued.
    sif_simp_event_signal(handler->wake);
    return allowed ? FWUPG_QUEUED : FWUPG_QUEUED_BLOCKED;
}

void fwupg_device_unplugged(fwupg_t* handler, const char* url) {
    if (handler == nullptr || url == nullptr) return;
    scoped_lock_t lock(handler->mutex);
    DeviceEntry* device = find_entry(handler, url);
    if (device == nullptr) return;
    // The last entry fills the gap: removing A from A, B, C leaves C, B, so the order of the list
    // carries no meaning. The test keeps the last entry from being moved onto itself.
    if (device != &handler->devices.back()) *device = std::move(handler->devices.back());
    handler->devices.pop_back();
}
