#include "platform/access/local_endpoint.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace irvos::access {
namespace {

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

}  // namespace

EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning) {
    if (::chmod(path.c_str(), 0660) != 0) {
        const int error = errno;
        if (warning != nullptr) {
            *warning = failure("chmod 0660 of " + path + " failed", error);
        }
        return EndpointAccess::kFailed;
    }
    const std::string group = settings::value(kEndpointGroup);
    gid_t gid = 0;
    if (group.empty() || !lookup_group(group, &gid)) {
        if (warning != nullptr) {
            *warning = "group \"" + group + "\" does not exist; " + path + " keeps its group";
        }
        return EndpointAccess::kGroupMissing;
    }
    if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
        const int error = errno;
        if (warning != nullptr) {
            *warning = failure("chown of " + path + " to the group \"" + group + "\" failed", error);
        }
        return EndpointAccess::kGroupNotSet;
    }
    return EndpointAccess::kRestricted;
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
