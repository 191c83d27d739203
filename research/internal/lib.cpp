/*
 * Opens and checks the file, maps the library through that same descriptor, and hands C callers an
 * opaque heap handle that owns the mapping until irvos_lib_free deletes it.
 */
#include "research/internal/lib.h"

#include <dlfcn.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/plugins/plugin_files.h"

struct irvos_lib_t {
    irvos::plugins::Library library;
};

irvos_lib_t* irvos_lib_load_explained(const char* path, std::string* reason) {
    const irvos::plugins::Opened file = irvos::plugins::open_path(path);
    if (file.access != irvos::plugins::Access::kOpened) {
        *reason = file.reason;
        return nullptr;
    }
    irvos::plugins::Library loaded = irvos::plugins::load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, reason);
    if (!loaded) {
        return nullptr;
    }
    auto* library = new (std::nothrow) irvos_lib_t{std::move(loaded)};
    // When the allocation fails, the initializer never runs, so `loaded` still owns the library
    // and lets it go on return; the null handle then falls through to the common return.
    if (library == nullptr) {
        *reason = "no memory";
    }
    return library;
}

extern "C" {

irvos_lib_t* irvos_lib_load(const char* path) {
    std::string reason;
    return irvos_lib_load_explained(path, &reason);
}

void* irvos_lib_function(irvos_lib_t* library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return library->library.symbol(name);
}

void irvos_lib_free(irvos_lib_t* library) {
    if (library == nullptr) {
        return;
    }
    const std::unique_ptr<irvos_lib_t> owned(library);  // closes the library with it
}

}  // extern "C"
