// The local socket helpers of the per-device server: binding the server socket in the run
// folder, non-blocking mode, the poll set and removing the socket file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/access/local_endpoint.h"
#include "platform/paths/paths.h"
#include "usb/osal/osal.h"

namespace {

// Socket paths of this length or more are refused, the limit of the narrowest socket address
// the service runs on; it also stays below Linux's own sun_path.
constexpr size_t kMaxSocketPath = 104;
static_assert(kMaxSocketPath <= sizeof(sockaddr_un{}.sun_path));

std::string socket_path(const ilc_t* context) { return irvos::paths::in_run_dir(context->name).string(); }

}  // namespace

extern "C" {

int osal_set_non_blocking(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) {
        irvos_log_err("%s ERROR: fcntl F_GETFL failed with error %d", "osal_set_non_blocking", errno);
        return -1;
    }
    if (fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        irvos_log_err("%s ERROR: fcntl F_SETFL failed with error %d", "osal_set_non_blocking", errno);
        return -1;
    }
    return 0;
}

int osal_bind_to_socket(ilc_t* context) {
    if (context == nullptr || context->server_socket < 0 || !irvos::osal::is_safe_device_name(context->name)) {
        irvos_log_err("lib_bind_local_socket_to_name problems 1");
        return 0;
    }
    const int on = 1;
    if (setsockopt(context->server_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        irvos_log_err("lib_bind_local_socket_to_name setsockopt failed with error %d.", errno);
        return 0;
    }
    if (osal_set_non_blocking(context->server_socket) != 0) {
        irvos_log_err("lib_bind_local_socket_to_name setNonBlocking failed.");
        return 0;
    }
    const std::string path = socket_path(context);
    if (path.size() >= kMaxSocketPath) {
        irvos_log_err("lib_bind_local_socket_to_name name is too big.");
        return 0;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    unlink(path.c_str());
    // Only the members of the endpoint group reach the tracker: the file is made with mode
    // 0660 (never looser, not even for a moment), then given the group.
    if (irvos::access::bind_endpoint_socket(context->server_socket, address) != 0) {
        const int error = errno;
        irvos_log_err("nativeBindLocalSocketToName exception");
        irvos_log_err("Binding ERROR?: %d, %d", error, -1);
        return 0;
    }
    std::string warning;
    if (irvos::access::restrict_socket_endpoint(path, &warning) != irvos::access::EndpointAccess::kRestricted) {
        irvos_log_err("%s WARNING: %s", "osal_bind_to_socket", warning.c_str());
    }
    return 1;
}

void osal_build_select_list(ilc_t* context, int server_socket) {
    if (context == nullptr) {
        irvos_log_err("osal_build_select_list -- NULL == ilc");
        return;
    }
    context->read_set[0] = {server_socket, POLLIN, 0};
    context->read_set[1] = {context->stop_pipe[0], POLLIN, 0};
    for (int end : context->stop_pipe) {
        if (end >= 0) {
            osal_set_non_blocking(end);
        }
    }
    for (int i = 0; i < kIlcClientSlots; ++i) {
        // A free slot keeps its place with descriptor -1, which poll() skips.
        const int socket = std::atomic_ref<int32_t>(context->clients[i].socket).load();
        context->read_set[2 + i] = {socket, POLLIN, 0};
        if (socket != -1) {
            context->highest_descriptor = std::max(context->highest_descriptor, socket);
        }
    }
    context->read_set_count = kIlcPollEntries;
}

int osal_delete_socket_file(ilc_t* context) {
    if (context == nullptr || !irvos::osal::is_safe_device_name(context->name)) {
        return -1;
    }
    return unlink(socket_path(context).c_str());
}

}  // extern "C"
