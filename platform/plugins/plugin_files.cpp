// Checking and opening plug-in files and loading them through their descriptor.
#include "platform/plugins/plugin_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace irvos::plugins {
namespace {

std::string errno_text(const char* what, int error) {
    char text[128];
    return std::string(what) + ": " + strerror_r(error, text, sizeof text);
}

// Why an object of this status may not hold plug-in code; null when it may.
const char* refusal(const struct stat& status, bool folder) {
    if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        return folder ? "not a folder" : "not a regular file";
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) return "owned by another user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by its group or by others";
    return nullptr;
}

Opened checked(int fd, bool folder) {
    Opened opened;
    if (fd < 0) {
        opened.reason = errno_text("cannot open it", errno);
        return opened;
    }
    Descriptor descriptor(fd);
    struct stat status {};
    if (fstat(descriptor.get(), &status) != 0) {
        opened.reason = errno_text("cannot examine it", errno);
        return opened;
    }
    if (const char* refused = refusal(status, folder)) {
        opened.access = Access::kRefused;
        opened.reason = refused;
        return opened;
    }
    opened.access = Access::kOpened;
    opened.descriptor = std::move(descriptor);
    return opened;
}

// The folder of the absolute `path` whose last slash is at `slash`, checked as open_folder checks
// one; its reasons begin with "its folder: ".
Opened folder_of(const std::string& path, size_t slash) {
    Opened folder = open_folder(slash == 0 ? "/" : path.substr(0, slash).c_str());
    if (folder.access != Access::kOpened) folder.reason = "its folder: " + folder.reason;
    return folder;
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Opened open_folder(const char* path) {
    if (path == nullptr) {
        Opened opened;
        opened.reason = "no path";
        return opened;
    }
    return checked(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), true);
}

Opened open_file(int folder, const char* name) {
    if (name == nullptr) {
        Opened opened;
        opened.reason = "no name";
        return opened;
    }
    // Non-blocking, so that a name standing for a pipe is refused instead of waited on.
    return checked(openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK), false);
}

Opened open_path(const char* path) {
    Opened refused;
    if (path == nullptr || path[0] != '/') {
        refused.reason = "not an absolute path";
        return refused;
    }
    const std::string whole(path);
    const size_t slash = whole.find_last_of('/');
    const std::string name = whole.substr(slash + 1);
    if (name.empty()) {
        refused.reason = "no file name";
        return refused;
    }
    Opened folder = folder_of(whole, slash);
    if (folder.access != Access::kOpened) return folder;
    struct stat entry {};
    if (fstatat(folder.descriptor.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) {
        return open_file(folder.descriptor.get(), name.c_str());
    }
    // A symbolic link as the file: the folder of the file it reaches must meet the rule as well,
    // or others could change what the link leads to.
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    if (resolved == nullptr) {
        refused.reason = errno_text("cannot open it", errno);
        return refused;
    }
    const std::string file(resolved.get());
    const size_t last = file.find_last_of('/');
    Opened reached = folder_of(file, last);
    if (reached.access != Access::kOpened) return reached;
    return open_file(reached.descriptor.get(), file.c_str() + last + 1);
}

namespace {

struct LoaderName {
    char text[32];
};

LoaderName loader_name(int descriptor) {
    LoaderName name{};
    std::snprintf(name.text, sizeof name.text, "/proc/self/fd/%d", descriptor);
    return name;
}

}  // namespace

Library::~Library() { close(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), descriptor_(std::move(other.descriptor_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        descriptor_ = std::move(other.descriptor_);
    }
    return *this;
}

void* Library::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void Library::close() {
    if (handle_ != nullptr) {
        dlclose(std::exchange(handle_, nullptr));
        // Still mapped: the loader would answer the next load of this descriptor's name with it,
        // so the number stays taken for good.
        if (void* kept = dlopen(loader_name(descriptor_.get()).text, RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(kept);
            descriptor_.release();
        }
    }
    descriptor_ = Descriptor();
}

Library load_library(int descriptor, int flags, std::string* reason) {
    Library library;
    library.descriptor_ = Descriptor(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!library.descriptor_.valid()) {
        if (reason != nullptr) *reason = errno_text("cannot keep its descriptor", errno);
        return library;
    }
    library.handle_ = dlopen(loader_name(library.descriptor_.get()).text, flags);
    if (library.handle_ == nullptr) {
        if (reason != nullptr) {
            const char* error = dlerror();
            *reason = error != nullptr ? error : "the loader refused it";
        }
        library.descriptor_ = Descriptor();
    }
    return library;
}

}  // namespace irvos::plugins
