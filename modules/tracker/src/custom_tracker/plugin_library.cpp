// Checking, opening and closing plug-in libraries.
#include "modules/tracker/src/custom_tracker/plugin_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

irvos::plugins::Library open_plugin_library(const char* path, char (&reason)[kPluginReasonSize]) {
    reason[0] = '\0';
    if (path == nullptr || path[0] != '/') {
        say(reason, "not an absolute path");
        return {};
    }
    // Non-blocking, so that a path naming a pipe is refused instead of waited on.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say_errno(reason, "cannot open it", errno);
        return {};
    }
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        say_errno(reason, "cannot examine it", errno);
        close(fd);
        return {};
    }
    if (const char* refused = refusal(file)) {
        say(reason, refused);
        close(fd);
        return {};
    }
    // Loaded through the descriptor that was checked; the library keeps a duplicate of it.
    std::string why;
    irvos::plugins::Library library = irvos::plugins::load_library(fd, RTLD_NOW | RTLD_LOCAL, &why);
    if (!library) say(reason, why.empty() ? "the loader refused it" : why.c_str());
    close(fd);
    return library;
}

}  // namespace irvos::tracker
