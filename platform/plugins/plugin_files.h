// Files that hold plug-in code (platform modules and other libraries the system loads at run
// time). Such code is run only from a folder and a file that no one but their owner can change:
// owned by root or by the user running this process, and writable by no group and no other
// user. The file is checked, read and loaded through one open descriptor, so what was checked
// (and, by the caller, verified) is what gets mapped, even when the name is swapped meanwhile.
#pragma once

#include <string>

namespace irvos::plugins {

// An open descriptor, closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

enum class Access {
    kOpened,      // checked and open
    kCannotOpen,  // the open itself failed (missing, no permission, ...)
    kRefused,     // open, but someone other than its owner could change it
};

struct Opened {
    Descriptor descriptor;  // valid only with kOpened
    Access access = Access::kCannotOpen;
    std::string reason;  // why not, otherwise empty
};

// A folder to load plug-ins from.
Opened open_folder(const char* path);

// The file `name` inside an opened folder (a symbolic link is followed; the file it reaches is
// the one checked): a regular file owned by root or this user, writable by no one else.
Opened open_file(int folder, const char* name);

// Loads the library behind `descriptor` with dlopen `flags` through the descriptor itself. Null,
// with dlerror's text in `reason`, when the loader refuses it.
void* load_library(int descriptor, int flags, std::string* reason);

}  // namespace irvos::plugins
