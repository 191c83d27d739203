#include "platform/access/local_endpoint.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace irvos::access {
namespace {

constexpr mode_t kEndpointMode = 0660;

// getgrnam_r with a buffer that grows until the entry fits.
bool lookup_group(const std::string& name, gid_t* gid) {
    std::vector<char> buffer(1024);
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) {
            return false;
        }
        *gid = entry.gr_gid;
        return true;
    }
}

// "<what>: <reason> (errno N)".
std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

void tell(std::string* out, std::string text) {
    if (out != nullptr) {
        *out = std::move(text);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// How the mode and the group are set on one file that is already pinned by a descriptor, and
// what they are now.
struct FileChanges {
    std::function<int(mode_t)> set_mode;
    std::function<int(gid_t)> set_group;
    mode_t mode = 0;  // permission bits now
    gid_t gid = 0;    // group now
    // Not empty when the file may not be changed: why, after its name (nothing that is already
    // right needs a change, so such a file that is right is left alone without a word).
    std::string unchangeable;
};

// Mode 0660, then the endpoint group when it exists here; only what is not so already, so that
// a file that is right needs no right to change it.
EndpointAccess restrict_open_file(const FileChanges& change, const std::string& name, std::string* warning) {
    const std::string group = settings::value(kEndpointGroup);
    gid_t gid = 0;
    const bool group_exists = !group.empty() && lookup_group(group, &gid);
    const bool mode_right = change.mode == kEndpointMode;
    const bool group_right = !group_exists || change.gid == gid;
    if (!change.unchangeable.empty() && !(mode_right && group_right)) {
        tell(warning, name + change.unchangeable + "; its mode and group are left as they are");
        return EndpointAccess::kFailed;
    }
    if (!mode_right && change.set_mode(kEndpointMode) != 0) {
        tell(warning, failure("chmod 0660 of " + name + " failed", errno));
        return EndpointAccess::kFailed;
    }
    if (!group_exists) {
        tell(warning, "group \"" + group + "\" does not exist; " + name + " keeps its group");
        return EndpointAccess::kGroupMissing;
    }
    if (!group_right && change.set_group(gid) != 0) {
        tell(warning, failure("chown of " + name + " to the group \"" + group + "\" failed", errno));
        return EndpointAccess::kGroupNotSet;
    }
    return EndpointAccess::kRestricted;
}

// What the file at a path must be.
enum class Expected { kRegularFile, kOwnSocket };

// Pins the file at `path` without opening it (O_PATH: a FIFO is not waited for, and closing
// the descriptor releases none of this process's locks on the file) and without following a
// link, checks that it is what is expected, and changes that very file: its mode through the
// descriptor's /proc entry (which names the pinned inode, not the path), its group on the
// descriptor itself.
EndpointAccess restrict_pinned(const std::string& path, Expected expected, std::string* warning) {
    const Descriptor pinned(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (pinned.get() < 0 || ::fstat(pinned.get(), &info) != 0) {
        tell(warning, failure("cannot look at " + path, errno));
        return EndpointAccess::kFailed;
    }
    const char* problem = nullptr;
    if (S_ISLNK(info.st_mode)) {
        problem = " is a symbolic link";
    } else if (expected == Expected::kRegularFile && !S_ISREG(info.st_mode)) {
        problem = " is not a regular file";
    } else if (expected == Expected::kRegularFile && info.st_nlink > 1) {
        // Another name of the same file, maybe of someone else's file elsewhere.
        problem = " has more than one link";
    } else if (expected == Expected::kOwnSocket && !S_ISSOCK(info.st_mode)) {
        problem = " is not a socket";
    } else if (expected == Expected::kOwnSocket && info.st_uid != ::geteuid()) {
        problem = " is another user's socket";
    }
    if (problem != nullptr) {
        tell(warning, path + problem + "; its mode and group are left as they are");
        return EndpointAccess::kFailed;
    }
    const int fd = pinned.get();
    const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd);
    FileChanges change{[&](mode_t mode) { return ::chmod(proc_entry.c_str(), mode); },
                       [fd](gid_t gid) { return ::fchownat(fd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH); },
                       info.st_mode & 07777, info.st_gid, {}};
    // A file this process did not make, nor root: someone else's, whose mode is theirs to set.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        change.unchangeable = " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
    }
    return restrict_open_file(change, path, warning);
}

}  // namespace

bool is_regular_file(const std::string& path, std::string* problem) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        tell(problem, path + ": " + std::strerror(error));
        errno = error;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        tell(problem, path + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a regular file"));
        errno = 0;
        return false;
    }
    if (info.st_nlink > 1) {
        tell(problem, path + " has more than one link");
        errno = 0;
        return false;
    }
    return true;
}

EndpointAccess restrict_local_endpoint(int fd, const std::string& name, std::string* warning) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        tell(warning, failure("cannot look at " + name, errno));
        return EndpointAccess::kFailed;
    }
    const FileChanges change{[fd](mode_t mode) { return ::fchmod(fd, mode); },
                             [fd](gid_t gid) { return ::fchown(fd, static_cast<uid_t>(-1), gid); },
                             info.st_mode & 07777, info.st_gid, {}};
    return restrict_open_file(change, name, warning);
}

EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning) {
    return restrict_pinned(path, Expected::kRegularFile, warning);
}

EndpointAccess restrict_socket_endpoint(const std::string& path, std::string* warning) {
    return restrict_pinned(path, Expected::kOwnSocket, warning);
}

int bind_endpoint_socket(int socket, const sockaddr_un& address) {
    static std::mutex umask_mutex;
    std::lock_guard lock(umask_mutex);
    const mode_t previous = ::umask(0117);
    const int rc = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(previous);
    errno = error;
    return rc;
}

}  // namespace irvos::access
