// The library's entry points: the context (a copy of the caller's allocator and log records and
// the storage in which the upgrader that the URL chose is built), argument checks, and the
// package reads in front of the upgrader's operations. No exception leaves these functions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vys/modules/fw_upgrade/internal/upgrader_g6.h"
#include "vys/modules/fw_upgrade/internal/upgrader_ixng.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/package_info.h"

using irvos::fwupgrade::upgrader_g6_t;
using irvos::fwupgrade::upgrader_ixng_t;
using irvos::fwupgrade::upgrader_t;

namespace {

// Room for the largest upgrader.
constexpr size_t kUpgraderStorageSize = std::max({sizeof(upgrader_g6_t), sizeof(upgrader_ixng_t)});
// Three characters without a NUL, to be compared by length with bytes 4 to 6 of the package
// header.
constexpr char kUpgradeFormatVersion[3] = {'1', '0', '0'};
constexpr size_t kFormatVersionOffset = 4;

// Builds the upgrader in memory the context already owns, so it must be ended by a destructor call
// and never by delete. The common signature lets the table below hold one function pointer per
// kind.
template <typename Upgrader>
upgrader_t* build(void* storage) {
    return new (storage) Upgrader();
}

// The upgrader for a URL is chosen by the first scheme of this table found anywhere in it:
// trackers behind the USB device service first, then network trackers.
struct UpgraderKind {
    const char* scheme;
    upgrader_t* (*build)(void* storage);
};
// A further kind needs a row here and its type in kUpgraderStorageSize, or the storage may be too
// small for it. The first matching row wins even if a later scheme stands earlier in the URL.
constexpr UpgraderKind kUpgraderKinds[] = {
    {"irvos-itp://", build<upgrader_g6_t>},
    {"iet-tcp://", build<upgrader_ixng_t>},
};

}  // namespace

// The context and its upgrader share one block from one allocation. upgrader points into storage,
// so a context must stay where it was built and cannot be copied byte by byte.
struct irvos_fwupgrade_context_t {
    irvos_fwupgrade_custom_alloc_t allocator;  // all null when none was given
    irvos_fwupgrade_custom_log_t log;          // both null when none was given
    upgrader_t* upgrader;
    // Aligned for any ordinary type, since the bytes are raw until build() constructs an upgrader
    // in them.
    alignas(std::max_align_t) unsigned char storage[kUpgraderStorageSize];
};

namespace {

// Returns a block the way it was obtained: through the caller's free with its alloc_context, or
// else through std::free. The allocator record must not lie inside the block being released.
void release(const irvos_fwupgrade_custom_alloc_t& allocator, void* block) {
    if (allocator.free != nullptr) {
        allocator.free(allocator.alloc_context, block);
    } else {
        std::free(block);
    }
}

// The package's bytes as a package; false when it cannot be read.
bool read_package(const void* package, size_t size, package_info* info) {
    // The pointer and size are checked first, so get_package_info never sees a null or empty
    // package. info may be used only after a true result.
    return package != nullptr && size != 0 && get_package_info(package, size, info) == 0;
}

// Runs an operation and passes its result on. An exception becomes ERROR_INTERNAL, because callers
// of the C interface cannot handle one.
template <typename Operation>
irvos_fwupgrade_error_t guarded(Operation operation) {
    try {
        return operation();
    } catch (...) {
        return IRVOS_FWUPGRADE_ERROR_INTERNAL;
    }
}

}  // namespace

extern "C" {

// If the arguments, the allocation or the URL are refused, *context is left untouched and nothing
// stays allocated. If only initialize() returns an error, *context is already set and the caller
// still has to destroy it.
irvos_fwupgrade_error_t irvos_fwupgrade_context_create(irvos_fwupgrade_context_t** context, const char* url,
                                                       const irvos_fwupgrade_custom_alloc_t* allocator,
                                                       const irvos_fwupgrade_custom_log_t* log) {
    // Optional records may be left out but not half filled: a log record needs its function, and
    // an allocator needs both alloc and free, since a block from one must go back through the
    // other.
    if (context == nullptr || url == nullptr || (log != nullptr && log->log == nullptr) ||
        (allocator != nullptr && (allocator->alloc == nullptr || allocator->free == nullptr))) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] {
        // Copied by value, so the caller's allocator record is not needed after this call. With
        // none given the fields are null, which selects malloc here and free in release().
        const irvos_fwupgrade_custom_alloc_t kept = allocator != nullptr ? *allocator : irvos_fwupgrade_custom_alloc_t{};
        void* block = kept.alloc != nullptr ? kept.alloc(kept.alloc_context, sizeof(irvos_fwupgrade_context_t))
                                            : std::malloc(sizeof(irvos_fwupgrade_context_t));
        if (block == nullptr) {
            return IRVOS_FWUPGRADE_ERROR_ALLOCATION_FAILED;
        }
        const UpgraderKind* kind = nullptr;
        for (const UpgraderKind& candidate : kUpgraderKinds) {
            // The scheme may stand anywhere in the URL, not just at its start.
            if (std::strstr(url, candidate.scheme) != nullptr) {
                kind = &candidate;
                break;
            }
        }
        if (kind == nullptr) {
            // The block was allocated before the URL was looked at, so it has to be given back
            // here.
            release(kept, block);
            return IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED;
        }
        auto* made = new (block) irvos_fwupgrade_context_t{};  // cleared, the upgrader's storage too
        made->allocator = kept;
        made->log = log != nullptr ? *log : irvos_fwupgrade_custom_log_t{};
        made->upgrader = kind->build(made->storage);
        *context = made;
        // The upgrader gets the address of the context's own log record, which lives as long as
        // the upgrader does, and not the caller's, which may be gone after this call.
        return made->upgrader->initialize(url, &made->log);
    });
}

// Ends things in reverse order of creation: the upgrader's work, the upgrader, the context record
// and last the memory. The result of terminate() is ignored, so a failed shutdown does not keep
// the memory allocated.
irvos_fwupgrade_error_t irvos_fwupgrade_context_destroy(irvos_fwupgrade_context_t* context) {
    if (context == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] {
        (void)context->upgrader->terminate();
        // Called by hand because the object was built with placement new inside storage.
        context->upgrader->~upgrader_t();
        // Copied out first, because the record lies in the very block that release() is about to
        // free.
        const irvos_fwupgrade_custom_alloc_t allocator = context->allocator;
        context->~irvos_fwupgrade_context_t();
        release(allocator, context);
        return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    });
}

irvos_fwupgrade_error_t irvos_fwupgrade_get_protocol_version(irvos_fwupgrade_context_t* context, int32_t* version) {
    if (context == nullptr || version == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    // The upgrader's own result goes back unchanged; only an exception is turned into another
    // code.
    return guarded([&] { return context->upgrader->get_version(version); });
}

irvos_fwupgrade_error_t irvos_fwupgrade_get_state(irvos_fwupgrade_context_t* context,
                                                  irvos_fwupgrade_state_t* state) {
    if (context == nullptr || state == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] { return context->upgrader->get_state(state); });
}

irvos_fwupgrade_error_t irvos_fwupgrade_get_eye_tracker_metadata(irvos_fwupgrade_context_t* context,
                                                                 irvos_fwupgrade_metadata_t* metadata) {
    if (context == nullptr || metadata == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] { return context->upgrader->get_metadata(metadata); });
}

// Needs no context and no tracker, only the package bytes. metadata is written only once the
// package has been read, so it is unchanged after a failure.
irvos_fwupgrade_error_t irvos_fwupgrade_get_package_metadata(const void* package, size_t size,
                                                             irvos_fwupgrade_metadata_t* metadata) {
    package_info info;
    if (metadata == nullptr || !read_package(package, size, &info)) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    // Each text holds at most 127 characters and its NUL, well inside the record's 512.
    std::memcpy(metadata->generation, info.generation, sizeof info.generation);
    std::memcpy(metadata->platform_type, info.platform_type, sizeof info.platform_type);
    std::memcpy(metadata->firmware_version, info.firmware_version, sizeof info.firmware_version);
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

// Checks the package completely before the upgrader is asked to do anything. A header with "100"
// at bytes 4 to 6 is accepted, while "101" is refused as an invalid parameter. receiver is handed
// on as given, null included.
irvos_fwupgrade_error_t irvos_fwupgrade_upgrade_firmware(irvos_fwupgrade_context_t* context, const void* package,
                                                         size_t size,
                                                         const fwupgrade_custom_state_receiver_t* receiver) {
    package_info info;
    // The order matters: read_package fills info, and only after it succeeds does the comparison
    // look at info.header.
    if (context == nullptr || !read_package(package, size, &info) ||
        std::memcmp(info.header + kFormatVersionOffset, kUpgradeFormatVersion, sizeof kUpgradeFormatVersion) != 0) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    if (info.image == nullptr || info.image_size == 0) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;  // never send an image that is not there
    }
    return guarded([&] { return context->upgrader->upgrade_firmware(info.image, info.image_size, receiver); });
}

irvos_fwupgrade_error_t irvos_fwupgrade_factory_reset(irvos_fwupgrade_context_t* context) {
    if (context == nullptr) {
        return IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    }
    return guarded([&] { return context->upgrader->factory_reset(); });
}

}  // extern "C"
