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

// The file at the absolute `path`, in a folder checked as open_folder checks one (a path that
// reaches its folder through a symbolic link has the folder it reaches checked), then opened and
// checked in that folder as open_file does. A symbolic link as the file has the folder of the
// file it reaches checked as well. The reasons for a folder begin with "its folder: ".
Opened open_path(const char* path);

// A library mapped through a descriptor of its own. The dynamic loader knows such a library by
// the name "/proc/self/fd/N" and hands it back for any later load of that name, so the
// descriptor stays open, and its number taken, for as long as the library may be mapped: for
// the object's life and, when the loader keeps the library after the close (one that cannot be
// unloaded, or one also loaded elsewhere), for the rest of the process.
class Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    // dlsym on the library; null when it is not loaded or lacks the name.
    void* symbol(const char* name) const;
    // dlclose; the descriptor is closed unless the loader still has the library mapped.
    void close();

private:
    friend Library load_library(int descriptor, int flags, std::string* reason);
    void* handle_ = nullptr;
    Descriptor descriptor_;
};

// Loads the library behind `descriptor` with dlopen `flags`, through a duplicate of the
// descriptor that the result keeps (the caller's may be closed). Not loaded, with dlerror's text
// in `reason`, when the loader refuses it.
Library load_library(int descriptor, int flags, std::string* reason);

}  // namespace irvos::plugins
