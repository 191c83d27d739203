// Access to local endpoints (tracker sockets, the engine's service socket, the configuration
// database): mode 0660 and one group, so that only members of that group reach them.
#pragma once

#include <sys/un.h>

#include <string>

#include "platform/settings/settings.h"

namespace irvos::access {

// The group that may reach local endpoints.
inline constexpr settings::Setting kEndpointGroup{
    "endpoint_group", "IRVOS_ENDPOINT_GROUP", "plugdev",
    "Group given to tracker sockets, the engine's service socket and the configuration database."};

enum class EndpointAccess {
    kRestricted,    // mode 0660 and the configured group
    kGroupMissing,  // mode 0660; the group does not exist here, so the file keeps its group
    kGroupNotSet,   // mode 0660; giving it the group failed (chown), so it keeps its group
    kFailed,        // the mode could not be set (chmod)
};

// Sets mode 0660 on `path` and, when the configured group exists, that group (the owner stays
// the creating process's user). Unless the result is kRestricted, `warning` (when given)
// receives the one line to log, naming the call that failed and its errno.
EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning = nullptr);

// bind(2) of a Unix socket whose file is created with mode 0660 at once: the process's umask
// is narrowed to 0117 for the call and restored afterwards, so the file never exists with
// looser permissions. Binds in several threads take turns (the umask is per process). The
// result and errno are bind's.
int bind_endpoint_socket(int socket, const sockaddr_un& address);

}  // namespace irvos::access
