// Checking, opening and closing plug-in libraries.
#include "modules/tracker/src/custom_tracker/plugin_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace irvos::tracker {
namespace {

void say(char (&reason)[kPluginReasonSize], const char* text) { std::snprintf(reason, sizeof reason, "%s", text); }

void say_errno(char (&reason)[kPluginReasonSize], const char* what, int error) {
    char text[96];
    std::snprintf(reason, sizeof reason, "%s: %s", what, strerror_r(error, text, sizeof text));
}

// The checks on the file itself; null when it may be loaded, else why not.
const char* refusal(const struct stat& file) {
    if (!S_ISREG(file.st_mode)) return "not a regular file";
    if (file.st_uid != 0 && file.st_uid != geteuid()) return "owned by another user";
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by its group or by others";
    return nullptr;
}

}  // namespace

void* open_plugin_library(const char* path, char (&reason)[kPluginReasonSize]) {
    reason[0] = '\0';
    if (path == nullptr || path[0] != '/') {
        say(reason, "not an absolute path");
        return nullptr;
    }
    // Non-blocking, so that a path naming a pipe is refused instead of waited on.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say_errno(reason, "cannot open it", errno);
        return nullptr;
    }
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        say_errno(reason, "cannot examine it", errno);
        close(fd);
        return nullptr;
    }
    if (const char* refused = refusal(file)) {
        say(reason, refused);
        close(fd);
        return nullptr;
    }
    // Loaded through the descriptor that was checked.
    char by_descriptor[64];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd);
    void* library = dlopen(by_descriptor, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        say(reason, error != nullptr ? error : "the loader refused it");
    }
    close(fd);
    return library;
}

void* plugin_symbol(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }

void close_plugin_library(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace irvos::tracker
