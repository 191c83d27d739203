// Creating the per-device context for an opened interface, and its clean-up.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "usb/osal/imq.h"
#include "usb/osal/osal.h"

namespace irvos::osal {
namespace {

// Builds the per-device record in stages and takes it down again. Creation checks the name,
// allocates a zeroed record, finds the pipes, then makes the sif context, the stop pipe and the
// name copy; a failure after the allocation hands the partial record to free_context. Clean-up
// works in the other direction: it signals the server and read threads, joins the threads, and
// only then releases what they share. The interface is borrowed from the caller and is not closed
// here.
constexpr const char* kCreate = "osal_new_irvos_libc";

const char* status_text(usbhost::Status status) { return osal_io_return_string(return_code_of(status)); }

// Finds the pipes by endpoint number alone (the direction is not looked at; a later pipe with
// the same number replaces an earlier one).
bool find_pipes(ilc_t* context, uint16_t product_id) {
    uint8_t count = 0;
    usbhost::Status status = context->interface->endpoint_count(&count);
    if (status != usbhost::Status::kSuccess) {
        irvos_log_err("%s ERROR: failed getting number of endpoints (%s)", kCreate, status_text(status));
        return false;
    }
    const bool normal = is_normal_class(product_id);
    // Indices start at 1, which lets 0 in the context's pipe fields mean that no such pipe was
    // found.
    for (unsigned pipe = 1; pipe <= count; ++pipe) {
        usbhost::PipeProperties properties{};
        status = context->interface->pipe_properties(static_cast<uint8_t>(pipe), &properties);
        if (status != usbhost::Status::kSuccess) {
            irvos_log_err("%s ERROR: failed getting pipe properties for endpoint index %d of %d (%s)", kCreate,
                          static_cast<int>(pipe), static_cast<int>(count), status_text(status));
            return false;
        }
        // The product class decides which endpoints count: for 0x0102 endpoints 5 and 3 are passed
        // over and 4 is stored, for 0x0150 it is the reverse.
        if (properties.number == kEndpointDataOut && normal) {
            context->data_out_pipe = pipe;
        } else if (properties.number == kEndpointDataIn && normal) {
            context->data_in_pipe = pipe;
        } else if (properties.number == kEndpointFirmwareOut && is_upgrade_mode(product_id)) {
            context->firmware_out_pipe = pipe;
            context->firmware_packet_size = properties.max_packet_size;
        }
        if (context->data_out_pipe != 0 && context->firmware_out_pipe != 0 && context->data_in_pipe != 0) {
            break;
        }
    }
    // A missing endpoint is not a failure here; its field just stays 0. Only a failed query
    // returns false.
    return true;
}

// Neither stops threads nor destroys the message queue: osal_clean does both first, and during
// creation neither exists yet.
void free_context(ilc_t* context) {
    for (fd_pair_t& client : context->clients) {
        var_buffer_clear(&client.buffer);
    }
    std::free(context->name);
    for (int& end : context->stop_pipe) {
        if (end >= 0) {
            close(end);
        }
    }
    sif_context_destroy(context->sif);
    std::free(context);
}

}  // namespace

bool is_safe_device_name(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const size_t length = std::strlen(name);
    // Two dots are refused anywhere, so "a..b" fails while "a.b" passes.
    if (length == 0 || length > 255 || std::strstr(name, "..") != nullptr) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        // Explicit ranges do not depend on the locale, and they leave out the slash, so a name
        // cannot add a path component.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace irvos::osal

using irvos::osal::kCreate;

extern "C" {

ilc_t* osal_new_irvos_libc(irvos::usbhost::Interface* interface, const char* name, uint16_t product_id) {
    // The name becomes a file name in the run folder: a serial number that could leave it
    // or hide in it is refused before anything is set up.
    if (!irvos::osal::is_safe_device_name(name)) {
        irvos_log_err("%s ERROR: device name is not a safe file name ([A-Za-z0-9._-], no \"..\"), device refused",
                      kCreate);
        return nullptr;
    }
    auto* context = static_cast<ilc_t*>(std::calloc(1, sizeof(ilc_t)));
    if (context == nullptr) {
        irvos_log_err("%s ERROR: not enough memory for new ilc!", kCreate);
        return nullptr;
    }
    context->server_socket = -1;
    // Set before the first possible failure: free_context closes every end that is 0 or above, so
    // the zeros from calloc would make it close descriptor 0.
    context->stop_pipe[0] = -1;
    context->stop_pipe[1] = -1;
    // osal_clean takes 0 and above for a live queue, so "no queue" has to be -1.
    context->scp_queue = -1;
    context->interface = interface;
    if (interface == nullptr) {
        irvos_log_err("%s ERROR: failed getting number of endpoints (%s)", kCreate,
                      osal_io_return_string(irvos::osal::return_code_of(irvos::usbhost::Status::kNotOpen)));
        irvos::osal::free_context(context);
        return nullptr;
    }
    if (!irvos::osal::find_pipes(context, product_id)) {
        irvos::osal::free_context(context);
        return nullptr;
    }
    context->sif = sif_context_create(1, 1, 3, nullptr, 0);
    if (context->sif == nullptr) {
        irvos_log_err("%s ERROR: failed creating SIF context", kCreate);
        irvos::osal::free_context(context);
        return nullptr;
    }
    if (pipe2(context->stop_pipe, O_CLOEXEC) != 0) {
        irvos_log_err("%s ERROR: pipe failed with error %d", kCreate, errno);
        // Back to -1, so that free_context has nothing to close after a failed pipe2.
        context->stop_pipe[0] = -1;
        context->stop_pipe[1] = -1;
        irvos::osal::free_context(context);
        return nullptr;
    }
    context->name = strdup(name);
    if (context->name == nullptr) {
        irvos_log_err("%s ERROR: not enough memory to copy serial name!", kCreate);
        irvos::osal::free_context(context);
        return nullptr;
    }
    context->product_id = product_id;
    // Zero is a valid descriptor, channel and slot number, so free entries need -1 instead of
    // calloc's zeros.
    for (fd_pair_t& client : context->clients) {
        client.socket = -1;
        client.channel = -1;
    }
    for (ilc_channel_t& channel : context->channels) {
        channel.client_slot = -1;
    }
    // poll ignores entries whose descriptor is negative.
    for (pollfd& entry : context->read_set) {
        entry.fd = -1;
    }
    return context;
}

// Must not run on one of the context's own threads, since it joins them and then frees the record.
// The pointer is invalid afterwards; null is accepted and ignored.
void osal_clean(ilc_t* context) {
    if (context == nullptr) {
        return;
    }
    // Cleared before the byte is written, so a server thread woken by the pipe already finds 0.
    std::atomic_ref<int32_t>(context->running).store(0);
    if (context->stop_pipe[1] >= 0) {
        const ssize_t written = write(context->stop_pipe[1], "\n", 1);
        if (written != 1) {
            irvos_log_err("osal_clean 3 -- write ERROR: %d, %d", errno, static_cast<int>(written));
        }
    }
    if (context->server_thread != nullptr) {
        sif_thread_join(context->server_thread);
        context->server_thread = nullptr;
    }
    // Has to come before the join, which would otherwise wait for a read loop that nobody told to
    // stop.
    osal_stop_read_loop(context);
    if (context->read_thread != nullptr) {
        sif_thread_join(context->read_thread);
        context->read_thread = nullptr;
    }
    if (context->scp_thread != nullptr) {
        sif_thread_join(context->scp_thread);
        context->scp_thread = nullptr;
    }
    // Destroyed after the joins, when the context's threads can no longer be using it.
    if (context->scp_queue >= 0) {
        imq_destroy_msgqueue(context->scp_queue);
        context->scp_queue = -1;
    }
    irvos::osal::free_context(context);
}

}  // extern "C"
