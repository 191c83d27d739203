// Access to local endpoints (tracker sockets, the engine's service socket, the configuration
// database): mode 0660 and one group, so that only members of that group reach them.
#pragma once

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
    kFailed,        // the mode or owner could not be set (errno tells why)
};

// Sets mode 0660 on `path` and, when the configured group exists, that group (the owner stays
// the creating process's user). With kGroupMissing, `warning` (when given) receives the one
// line to log; with kFailed it receives the reason.
EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning = nullptr);

}  // namespace irvos::access
