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
    if (path == nullptr || path[0] != '/') {
        *reason = "not an absolute path";
        return nullptr;
    }
    const std::string whole(path);
    const size_t slash = whole.find_last_of('/');
    const std::string folder = slash == 0 ? std::string("/") : whole.substr(0, slash);
    const std::string name = whole.substr(slash + 1);
    if (name.empty()) {
        *reason = "no file name";
        return nullptr;
    }
    const irvos::plugins::Opened opened_folder = irvos::plugins::open_folder(folder.c_str());
    if (opened_folder.access != irvos::plugins::Access::kOpened) {
        *reason = opened_folder.reason;
        return nullptr;
    }
    const irvos::plugins::Opened file = irvos::plugins::open_file(opened_folder.descriptor.get(), name.c_str());
    if (file.access != irvos::plugins::Access::kOpened) {
        *reason = file.reason;
        return nullptr;
    }
    irvos::plugins::Library loaded = irvos::plugins::load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, reason);
    if (!loaded) {
        return nullptr;
    }
    auto* library = new (std::nothrow) irvos_lib_t{std::move(loaded)};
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
