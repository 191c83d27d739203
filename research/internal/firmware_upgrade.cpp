// Firmware calls of the research layer: the support test, the version comparison, the package
// check and the upgrade with the tracker's return, each with the firmware upgrade library loaded
// for the call alone.
#include "research/internal/firmware_upgrade.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "research/internal/boundary.h"
#include "research/internal/clock.h"
#include "research/internal/firmware_settings.h"
#include "research/internal/lib.h"
#include "research/internal/library.h"
#include "research/internal/logging.h"
#include "research/internal/status.h"
#include "research/internal/subscriptions.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"

namespace irvos::research {

bool is_not_supported_serial(std::string_view serial_number) {
    const std::string list = settings::value(kNotSupportedSerialPrefixes);
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view code = rest.substr(0, comma);
        if (!code.empty() && serial_number.starts_with(code)) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

int64_t firmware_wait_ms(const settings::Setting& setting) {
    constexpr int64_t kLongest = 600'000;
    const std::string text = settings::value(setting);
    int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kLongest) {
        std::string_view fallback = setting.default_value;
        std::from_chars(fallback.data(), fallback.data() + fallback.size(), value);
    }
    return value;
}

}  // namespace irvos::research

namespace {

using irvos::research::firmware_wait_ms;
using irvos::research::kFirmwareUpgradeRetryMs;
using irvos::research::kFirmwareUpgradeSettleMs;

// Tries to reach an upgraded tracker and rounds of reconnecting it.
constexpr int kReturnTries = 20;

// Reads one "%d" field the way scanf does (leading white space, a sign, digits); false when there
// is no number or it does not fit an int.
bool read_number(const char*& text, int* value) {
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    const char* start = text;
    if (*text == '+') {
        ++start;  // from_chars takes a minus sign only
        ++text;
    } else if (*text == '-') {
        ++text;
    }
    if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
        return false;
    }
    const auto [end, error] = std::from_chars(start, start + std::strlen(start), *value);
    if (error != std::errc()) {
        return false;
    }
    text = end;
    return true;
}

// "major.minor.revision" as three numbers; text after the revision is ignored.
bool read_version(const char* text, int (&parts)[3]) {
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *text++ != '.') {
            return false;
        }
        if (!read_number(text, &parts[i])) {
            return false;
        }
    }
    return true;
}

void copy_version(char (&to)[512], const char (&from)[512]) {
    std::memcpy(to, from, sizeof(to));
    to[sizeof(to) - 1] = '\0';
}

// The firmware upgrade library for the length of one call: loaded by absolute path through the
// plug-in check, unloaded with the object.
class FirmwareLibrary {
public:
    FirmwareLibrary() {
        const std::string path = firmware_library_path();
        std::string reason;
        library_ = irvos_lib_load_explained(path.c_str(), &reason);
        if (library_ == nullptr) {
            log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Firmware upgrade library %s not loaded: %s",
                        path.empty() ? kFirmwareLibraryName : path.c_str(), reason.c_str());
        }
    }
    ~FirmwareLibrary() { irvos_lib_free(library_); }
    FirmwareLibrary(const FirmwareLibrary&) = delete;
    FirmwareLibrary& operator=(const FirmwareLibrary&) = delete;

    bool loaded() const { return library_ != nullptr; }

    // Binds `name`; false, logged, when the library lacks it.
    template <typename Function>
    bool bind(const char* name, Function* function) {
        void* found = irvos_lib_function(library_, name);
        if (found == nullptr) {
            log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Firmware upgrade library lacks the function %s", name);
            return false;
        }
        *function = reinterpret_cast<Function>(found);
        return true;
    }

private:
    irvos_lib_t* library_ = nullptr;
};

struct FirmwareFunctions {
    FirmwareContextCreate create = nullptr;
    FirmwareContextDestroy destroy = nullptr;
    FirmwareUpgrade upgrade = nullptr;
    FirmwareTrackerMetadata tracker_metadata = nullptr;
    FirmwarePackageMetadata package_metadata = nullptr;
};

// The four functions a check needs, and the upgrade with `with_upgrade`.
bool bind_functions(FirmwareLibrary& library, FirmwareFunctions* functions, bool with_upgrade) {
    return library.bind("irvos_fwupgrade_context_create", &functions->create) &&
           library.bind("irvos_fwupgrade_context_destroy", &functions->destroy) &&
           library.bind("irvos_fwupgrade_get_eye_tracker_metadata", &functions->tracker_metadata) &&
           library.bind("irvos_fwupgrade_get_package_metadata", &functions->package_metadata) &&
           (!with_upgrade || library.bind("irvos_fwupgrade_upgrade_firmware", &functions->upgrade));
}

struct FirmwareJob {
    std::string address;
    const void* package;
    uint64_t size;
    IrvosResearchFirmwareCompatibility* record;  // the check's; null for an upgrade
    FirmwareFunctions functions;
};

// A context for the job's address; a failure gives back a context handed out all the same.
irvos_fwupgrade_error_t create_context(const FirmwareJob& job, irvos_fwupgrade_context_t** context) {
    *context = nullptr;
    const irvos_fwupgrade_error_t created =
        job.functions.create(context, job.address.c_str(), nullptr, &fwupgrade_log);
    if (created != IRVOS_FWUPGRADE_ERROR_NO_ERROR && *context != nullptr) {
        job.functions.destroy(*context);
        *context = nullptr;
    }
    return created;
}

IrvosResearchStatus run_check_job(void* data) {
    const auto& job = *static_cast<FirmwareJob*>(data);
    irvos_fwupgrade_context_t* context = nullptr;
    irvos_fwupgrade_error_t result = create_context(job, &context);
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return convert_fwupgrade_error_code(result);
    }
    result = check_package_compatibility(context, job.package, job.size, job.record, job.functions.tracker_metadata,
                                         job.functions.package_metadata);
    job.functions.destroy(context);
    return convert_fwupgrade_error_code(result);
}

IrvosResearchStatus run_upgrade_job(void* data) {
    const auto& job = *static_cast<FirmwareJob*>(data);
    irvos_fwupgrade_context_t* context = nullptr;
    irvos_fwupgrade_error_t result = create_context(job, &context);
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return convert_fwupgrade_error_code(result);
    }
    IrvosResearchFirmwareCompatibility compatibility{};
    result = check_package_compatibility(context, job.package, job.size, &compatibility,
                                         job.functions.tracker_metadata, job.functions.package_metadata);
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        job.functions.destroy(context);
        return convert_fwupgrade_error_code(result);
    }
    result = compatibility.compatible != 0
                 ? job.functions.upgrade(context, job.package, static_cast<size_t>(job.size), nullptr)
                 : IRVOS_FWUPGRADE_ERROR_PACKAGE_DEVICE_MISMATCH;
    sleep_ms(firmware_wait_ms(kFirmwareUpgradeSettleMs));
    job.functions.destroy(context);
    return convert_fwupgrade_error_code(result);
}

// True once a device can be made at the address again (it is destroyed at once).
bool tracker_answers(const std::string& address) {
    irvos_device_t* probe = nullptr;
    if (irvos_device_create(library_api(), address.c_str(), &probe) != IRVOS_ERROR_NO_ERROR) {
        return false;
    }
    irvos_device_destroy(probe);
    return true;
}

// On the task thread with the device open: closes it, writes the firmware and waits for the
// tracker to answer again.
IrvosResearchStatus upgrade_connected(QalvoEyeTracker* eyetracker, irvos_device_t** device, void* data) {
    auto* job = static_cast<FirmwareJob*>(data);
    // As the connection check does on a failure: subscriptions end on the device, the pump stops;
    // the next opening of the device subscribes them again.
    subscription_destroy_context(eyetracker, device);
    sleep_ms(firmware_wait_ms(kFirmwareUpgradeSettleMs));
    const IrvosResearchStatus upgraded = run_upgrade_job(job);
    if (upgraded != QALVO_STATUS_OK) {
        return upgraded;
    }
    bool back = false;
    for (int attempt = 0; attempt < kReturnTries && !back; ++attempt) {
        sleep_ms(firmware_wait_ms(kFirmwareUpgradeRetryMs));
        back = tracker_answers(job->address);
    }
    if (!back) {
        // The firmware was written but the tracker never answered again: not a success.
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Eye tracker %s did not answer after the firmware upgrade",
                    job->address.c_str());
        return QALVO_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE;
    }
    sleep_ms(firmware_wait_ms(kFirmwareUpgradeSettleMs));
    return QALVO_STATUS_OK;
}

// The caller's thread: the connection check reconnects the tracker, up to 20 rounds.
void reconnect(QalvoEyeTracker* eyetracker) {
    for (int round = 0; round < kReturnTries; ++round) {
        eyetracker_set_status(eyetracker, QALVO_STATUS_UNINITIALIZED);
        if (eyetracker_ensure_initialized(eyetracker) == QALVO_STATUS_OK) {
            // Restoring the subscriptions reports the tracker connected before the check has read
            // its identity: once the check is done, the properties are the returned tracker's.
            eyetracker_call_no_context(eyetracker, nullptr, nullptr, true);
            return;
        }
        sleep_ms(firmware_wait_ms(kFirmwareUpgradeRetryMs));
    }
}

// Some function of this module, to find the module's file by.
void module_anchor() {}

}  // namespace

int32_t compare_versions(const char* current, const char* package) {
    if (std::strcmp(current, package) == 0) {
        return IRVOS_RESEARCH_FIRMWARE_VERSION_SAME;
    }
    int a[3] = {0, 0, 0};
    int b[3] = {0, 0, 0};
    if (!read_version(current, a) || !read_version(package, b)) {
        return IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN;
    }
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? IRVOS_RESEARCH_FIRMWARE_PACKAGE_NEWER : IRVOS_RESEARCH_FIRMWARE_PACKAGE_OLDER;
        }
    }
    return IRVOS_RESEARCH_FIRMWARE_VERSION_SAME;
}

irvos_fwupgrade_error_t check_package_compatibility(irvos_fwupgrade_context_t* context, const void* package,
                                                    uint64_t size, IrvosResearchFirmwareCompatibility* record,
                                                    FirmwareTrackerMetadata tracker_metadata,
                                                    FirmwarePackageMetadata package_metadata) {
    irvos_fwupgrade_metadata_t tracker{};
    irvos_fwupgrade_metadata_t offered{};
    irvos_fwupgrade_error_t result = tracker_metadata(context, &tracker);
    if (result == IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        result = package_metadata(package, static_cast<size_t>(size), &offered);
    }
    if (result != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return result;
    }
    for (irvos_fwupgrade_metadata_t* metadata : {&tracker, &offered}) {
        metadata->generation[sizeof(metadata->generation) - 1] = '\0';
        metadata->platform_type[sizeof(metadata->platform_type) - 1] = '\0';
        metadata->firmware_version[sizeof(metadata->firmware_version) - 1] = '\0';
    }
    copy_version(record->current_firmware_version, tracker.firmware_version);
    copy_version(record->package_firmware_version, offered.firmware_version);
    if (std::strcmp(tracker.generation, offered.generation) == 0 &&
        std::strcmp(tracker.platform_type, offered.platform_type) == 0) {
        record->compatible = 1;
        record->version_comparison = compare_versions(tracker.firmware_version, offered.firmware_version);
    } else {
        record->compatible = 0;
        record->version_comparison = IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN;
    }
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

IrvosResearchStatus is_tracker_supported(QalvoEyeTracker* eyetracker) {
    if (eyetracker_get_status(eyetracker) != QALVO_STATUS_OK) {
        return QALVO_STATUS_OK;
    }
    return irvos::research::is_not_supported_serial(eyetracker_get_serial_number(eyetracker))
               ? QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED
               : QALVO_STATUS_OK;
}

std::string firmware_library_path() {
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&module_anchor), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) == 0 ||
        module == nullptr || module->l_name == nullptr) {
        return std::string();
    }
    std::string own;
    if (module->l_name[0] == '\0') {
        // The program itself holds the research layer: its file as the kernel knows it.
        std::error_code error;
        own = std::filesystem::read_symlink("/proc/self/exe", error).string();
    } else {
        own = module->l_name;
    }
    if (own.empty() || own.front() != '/') {
        // Loaded by a relative name: the folder it names now may not be the one it came from.
        return std::string();
    }
    return own.substr(0, own.rfind('/') + 1) + kFirmwareLibraryName;
}

IrvosResearchStatus firmware_upgrade_check_package_compatibility(QalvoEyeTracker* eyetracker, const void* package,
                                                                 uint64_t size,
                                                                 IrvosResearchFirmwareCompatibility* record) {
    if (is_tracker_supported(eyetracker) != QALVO_STATUS_OK) {
        return QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED;
    }
    FirmwareLibrary library;
    if (!library.loaded()) {
        return QALVO_STATUS_INVALID_OPERATION;
    }
    FirmwareJob job{eyetracker_get_address(eyetracker), package, size, record, {}};
    if (!bind_functions(library, &job.functions, false)) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    return eyetracker_call_no_context(eyetracker, run_check_job, &job, true);
}

IrvosResearchStatus firmware_upgrade_do_upgrade(QalvoEyeTracker* eyetracker, const void* package, uint64_t size) {
    if (is_tracker_supported(eyetracker) != QALVO_STATUS_OK) {
        return QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED;
    }
    FirmwareLibrary library;
    if (!library.loaded()) {
        return QALVO_STATUS_INVALID_OPERATION;
    }
    FirmwareJob job{eyetracker_get_address(eyetracker), package, size, nullptr, {}};
    if (!bind_functions(library, &job.functions, true)) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (eyetracker_get_status(eyetracker) == QALVO_STATUS_UNINITIALIZED) {
        return eyetracker_call_no_context(eyetracker, run_upgrade_job, &job, true);
    }
    const IrvosResearchStatus status = eyetracker_call(eyetracker, upgrade_connected, &job, true);
    if (status == QALVO_STATUS_OK) {
        reconnect(eyetracker);
    }
    return status;
}

extern "C" {

IrvosResearchStatus qalvo_check_firmware_package_compatibility(IrvosResearchEyeTracker eyetracker,
                                                               const void* package, uint64_t size,
                                                               IrvosResearchFirmwareCompatibility* compatibility) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked =
            eyetracker_check_handle(eyetracker, package != nullptr && size != 0 && compatibility != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        return firmware_upgrade_check_package_compatibility(acting, package, size, compatibility);
    });
}

IrvosResearchStatus qalvo_upgrade_firmware(IrvosResearchEyeTracker eyetracker, const void* package, uint64_t size) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, package != nullptr && size != 0, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        return firmware_upgrade_do_upgrade(acting, package, size);
    });
}

}  // extern "C"
