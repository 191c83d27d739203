#include "platform/access/local_endpoint.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning) {
    if (::chmod(path.c_str(), 0660) != 0) {
        if (warning != nullptr) {
            *warning = "cannot set mode 0660 on " + path + ": " + std::strerror(errno);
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
        if (warning != nullptr) {
            *warning = "cannot give " + path + " the group \"" + group + "\": " + std::strerror(errno);
        }
        return EndpointAccess::kFailed;
    }
    return EndpointAccess::kRestricted;
}

}  // namespace irvos::access
