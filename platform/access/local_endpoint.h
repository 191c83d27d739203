// Access to local endpoints (tracker sockets, the engine's service socket, the configuration
// database): mode 0660 and one group, so that only members of that group reach them.
//
// Nothing here works through a name that may have changed under it: a link at the path is
// never followed, and the mode and group are set on the very file that was checked (on its
// descriptor), so a link or another kind of file planted at an endpoint's name is refused
// instead of having its target opened to the group.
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
    kFailed,        // nothing changed: the file is not what it should be, or the mode could not be set
};

// Whether `path` itself is a regular file with no other name: a link there is not followed,
// and nothing is opened, so a FIFO there is never waited for and no lock this process holds on
// the file is lost by a close. When not, `problem` (when given) says why: "<path> is a symbolic
// link", "<path> is not a regular file", "<path> has more than one link" (a hard link: errno is
// 0 for these three), or "<path>: <system error text>" when the path cannot be looked at (errno
// is lstat's then, such as ENOENT).
bool is_regular_file(const std::string& path, std::string* problem = nullptr);

// Sets mode 0660 on the regular file open as `fd` and, when the configured group exists, that
// group (the owner stays the creating process's user). Only what is not so already is changed,
// so a file that is right needs no right to change it and gives no warning. `name` names the
// file in the warning. Unless the result is kRestricted, `warning` (when given) receives the
// one line to log, naming what failed and why.
EndpointAccess restrict_local_endpoint(int fd, const std::string& name, std::string* warning = nullptr);

// The same for the regular file at `path`: a link, FIFO, socket, device or folder there, or a
// file with more than one link (a second name of a file elsewhere), is refused (kFailed) and
// left as it is. A file that belongs to neither root nor this process's user is not changed
// either: kRestricted when its mode and group are right already, otherwise kFailed ("<path>
// belongs to another account (uid N); its mode and group are left as they are"). The file is
// pinned by a descriptor that does not open it (so it is neither waited for nor are this
// process's locks on it released), checked, and changed through that descriptor.
EndpointAccess restrict_local_endpoint(const std::string& path, std::string* warning = nullptr);

// The same for the Unix socket that this process has just bound at `path`: refused (kFailed,
// nothing changed) unless the path names a socket owned by this process's user, not a link.
EndpointAccess restrict_socket_endpoint(const std::string& path, std::string* warning = nullptr);

// bind(2) of a Unix socket whose file is created with mode 0660 at once: the process's umask
// is narrowed to 0117 for the call and restored afterwards, so the file never exists with
// looser permissions. Binds in several threads take turns (the umask is per process). The
// result and errno are bind's.
int bind_endpoint_socket(int socket, const sockaddr_un& address);

}  // namespace irvos::access
