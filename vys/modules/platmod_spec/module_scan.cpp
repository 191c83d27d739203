// Scanning the platform_modules folder and loading each signed module.
#include "vys/modules/platmod_spec/module_scan.h"

#include <dirent.h>

#include <cstring>
#include <new>

#include "platform/plugins/plugin_files.h"
#include "vys/src/engine_log/engine_log.h"
#include "vys/src/security/module_signature.h"
#include "vys/src/security/release_key.h"

namespace irvos::vys {
namespace {

// Walks one folder and turns each library file that passes the checks into a created module in the
// caller's table. platform_file_enum opens the folder, filters entries by name and gives each
// match to platmod_file_receiver, which makes room in the table, builds both paths, opens the
// file, verifies it and calls platmod_create, in that order. A failed step drops that file alone
// and the walk goes on. The ModuleScan is only read; the table is the one thing that changes.
constexpr const char* kModulePrefix = "libplatmod";
constexpr const char* kModuleSuffix = ".so";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The last dot decides. "libplatmod_a.so" passes, "libplatmod_a.so.1" fails because its last part
// is ".1", and "libplatmod_a.so2" passes because just three characters from the dot are compared.
bool is_module_name(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && std::strncmp(name, kModulePrefix, std::strlen(kModulePrefix)) == 0 &&
           std::strncmp(dot, kModuleSuffix, std::strlen(kModuleSuffix)) == 0;
}

// Loads one module file of the folder; true when it was appended to `modules`.
bool platmod_file_receiver(const ModuleScan& scan, int folder_fd, const char* name,
                           std::vector<platform_module_t*>& modules) {
    const vys_custom_log_t& log = scan.log;
    // Room is made before anything is loaded, so the push_back at the end cannot throw and lose a
    // module that is already created. An empty table asks for 16 places, a full one of 16 for 32.
    if (modules.size() == modules.capacity()) {
        const size_t target = modules.capacity() == 0 ? kInitialModuleCapacity : modules.capacity() * 2;
        try {
            modules.reserve(target);
        } catch (const std::bad_alloc&) {
            VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "Allocation failed while expanding the platmods! Target capacity is %zu",
                    target);
            return false;
        }
    }
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        VYS_LOG(log, VYS_LOG_LEVEL_WARNING, "Library path could not get! extension for file_name : %s:", name);
        return false;
    }
    const std::optional<std::string> library_path = dircat(scan.folder, name, log);
    if (!library_path) {
        VYS_LOG(log, VYS_LOG_LEVEL_WARNING, "Library path could not get! path : %s : file_name : %s:", scan.folder, name);
        return false;
    }
    // The signature's name must fit its buffer whole: a cut name could pair the module with
    // another file's signature.
    char signature_name[kSignatureNameSize] = {};
    // The count includes the dot: in "libplatmod_a.so" the dot is at index 12, so stem is 13 and
    // the result is "libplatmod_a.sig".
    const size_t stem = static_cast<size_t>(dot - name) + 1;
    std::optional<std::string> signature_path;
    // The strict comparison leaves one byte for the terminator, which the zeroed buffer supplies.
    // The longest stem that fits is 124, since 124 + 3 = 127 is below 128.
    if (stem + std::strlen("sig") < sizeof signature_name) {
        std::memcpy(signature_name, name, stem);
        std::memcpy(signature_name + stem, "sig", 3);
        signature_path = dircat(scan.folder, signature_name, log);
    }
    // A name that is too long leaves the buffer empty, so the line then shows the module's file
    // name instead.
    if (!signature_path) {
        VYS_LOG(log, VYS_LOG_LEVEL_WARNING, "Signature path could not get! path : %s : sig_path : %s:", scan.folder,
                signature_name[0] != '\0' ? signature_name : name);
        return false;
    }
    // The file is opened once: checked, verified and loaded through this descriptor.
    const plugins::Opened file = plugins::open_file(folder_fd, name);
    if (file.access != plugins::Access::kOpened) {
        VYS_LOG(log, VYS_LOG_LEVEL_WARNING, "Library %s is refused : %s", library_path->c_str(), file.reason.c_str());
        return false;
    }
    // This must come before platmod_create, because loading a library already runs its
    // initialisers.
    if (verify_module_signature(log, file.descriptor.get(), signature_path->c_str(), RELEASE_PUBLICKEY) != 0) {
        VYS_LOG(log, VYS_LOG_LEVEL_WARNING, "Signature could not be verified for the %s! Signature path : %s",
                library_path->c_str(), signature_path->c_str());
        return false;
    }
    platform_module_t* module = nullptr;
    // The module may report devices while this call runs, so the device callback can receive a
    // record that is not yet in the table.
    const platmod_error_t result =
        platmod_create(library_path->c_str(), file.descriptor.get(), scan.device_callback, scan.device_callback_context,
                       scan.fw_upgrade_allowed, scan.module_log, scan.clock, &module);
    if (result != PLATMOD_ERROR_NO_ERROR || module == nullptr) {
        // Codes above 11 get a fixed text here, because string_from_platmod_error would print them
        // into its shared buffer.
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "Device module at %s with Version %d error on create : %s",
                library_path->c_str(), 1,
                result <= PLATMOD_ERROR_CONNECTION_FAILED ? string_from_platmod_error(result) : "Unknown Error");
        return false;
    }
    modules.push_back(module);  // capacity was made above
    VYS_LOG(log, VYS_LOG_LEVEL_INFO, "Loaded platform module %s", library_path->c_str());
    return true;
}

}  // namespace

std::optional<std::string> dircat(const char* base, const char* file, const vys_custom_log_t& log) {
    if (base == nullptr || file == nullptr) {
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "[FATAL] Invalid parameter base : %p, seperator : %p, file : %p",
                static_cast<const void*>(base), static_cast<const void*>("/"), static_cast<const void*>(file));
        return std::nullopt;
    }
    // For "/a" and "b.so" this is 2 + 1 + 4 + 1 = 8, the last one for the terminator. Reserved at
    // once, it spares the appends any further allocation.
    const size_t size = std::strlen(base) + 1 + std::strlen(file) + 1;
    try {
        std::string path;
        path.reserve(size);
        path.append(base).append("/").append(file);
        return path;
    } catch (const std::bad_alloc&) {
        VYS_LOG(log, VYS_LOG_LEVEL_ERROR, "Allocation failed while creating file_path! Size : %zu", size);
        return std::nullopt;
    }
}

// Modules are appended in the order readdir returns the entries, which is not sorted. When the
// folder cannot be listed, the table stays as it was and the log line is the only sign.
void platform_file_enum(const ModuleScan& scan, std::vector<platform_module_t*>& modules) {
    plugins::Opened folder = plugins::open_folder(scan.folder);
    if (folder.access == plugins::Access::kCannotOpen) {
        VYS_LOG(scan.log, VYS_LOG_LEVEL_WARNING, "Cannot open directory : %s",
                scan.folder != nullptr ? scan.folder : "(null)");
        return;
    }
    if (folder.access == plugins::Access::kRefused) {
        VYS_LOG(scan.log, VYS_LOG_LEVEL_WARNING, "Platform modules folder %s is refused : %s", scan.folder,
                folder.reason.c_str());
        return;
    }
    // fdopendir takes over the descriptor only when it succeeds, so folder gives it up after the
    // check, not before.
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(folder.descriptor.get()));
    if (!dir) {
        VYS_LOG(scan.log, VYS_LOG_LEVEL_WARNING, "Cannot open directory : %s", scan.folder);
        return;
    }
    folder.descriptor.release();  // the listing owns it now
    while (const dirent* entry = readdir(dir.get())) {
        if (!is_module_name(entry->d_name)) continue;
        // The descriptor passed here is borrowed from the listing, which closes it when the walk
        // ends; the receiver must not close it.
        if (!platmod_file_receiver(scan, dirfd(dir.get()), entry->d_name, modules)) {
            VYS_LOG(scan.log, VYS_LOG_LEVEL_WARNING, "Could not load the library : %s", entry->d_name);
        }
    }
}

}  // namespace irvos::vys
