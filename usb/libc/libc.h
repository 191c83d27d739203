// libirvos_libc: the per-device local server of the USB device service. For every served
// tracker it offers one Unix stream socket "<run folder>/IRVOS-<serial>" on which up to 32
// clients share the tracker: data channels multiplexed over the tracker's bulk pipes, a
// time-synchronisation relay, SCP requests (answered here or relayed to the tracker) and the
// firmware image push with its hand-over stash across the tracker's switch to upgrade mode.
// The socket protocol is written down in docs/usb-service-protocol.md.
#pragma once

#include <cstdint>

#include "usb/libc/export.h"
#include "usb/osal/control_request.h"
#include "usb/osal/osal.h"

inline constexpr size_t kFwupStashEntries = 10;
inline constexpr size_t kFwupNameMax = 255;

// One stashed firmware image with the connection of the client that pushed it.
typedef struct fwup_stash_entry_t {
    var_buffer_t image;          // owned; empty when the entry is free
    int32_t client_socket;       // -1 when none
    char name[kFwupNameMax + 1];  // device name
    uint64_t stored_at;          // monotonic ns when stored; 0 when free
} fwup_stash_entry_t;

// The SCP clients of one device, handed from one server instance to the next.
typedef struct fwup_scp_stash_entry_t {
    fd_pair_t records[kIlcClientSlots];  // at the index of the slot they came from; type 6 only
    char name[kFwupNameMax + 1];         // empty when the entry is free
    uint64_t stored_at;                  // monotonic ns when stored; 0 when unset
} fwup_scp_stash_entry_t;

extern "C" {

// Set once the message-queue module has been initialised for the service (first ilc_start).
IRVOS_LIBC_API extern int32_t ilc_imq_initialized;

// Starts the threads that the context's product class needs (server; read in the normal
// class; SCP in the normal class and upgrade mode). 0, or -1 (the caller then calls ilc_clean).
IRVOS_LIBC_API int32_t ilc_start(ilc_t* context);
// Ends the SCP thread, stops and joins the others and frees the context (null: nothing).
IRVOS_LIBC_API void ilc_clean(ilc_t* context);

// The process-wide hand-over stash (10 images, 10 sets of SCP clients, each expiring 60 s
// after it was stored). fwup_init runs once from ilc_start.
IRVOS_LIBC_API int32_t fwup_init(void);
// Takes the image over (the caller's buffer is left empty on success) with the client's
// socket, under `name`. 0, or -1 (nothing taken).
IRVOS_LIBC_API int32_t fwup_stash_data(var_buffer_t* image, int32_t client_socket, const char* name);
// The image stored under `name`, now the caller's; an empty image when there is none.
IRVOS_LIBC_API fwup_stash_entry_t fwup_pop_stash(const char* name);
// Stores the context's type 6 client slots under its name; the caller then empties those
// slots without closing them. 0, or -1.
IRVOS_LIBC_API int32_t fwup_stash_scp(ilc_t* context);
// The SCP clients stored under `name`, now the caller's; an empty name when there are none.
IRVOS_LIBC_API fwup_scp_stash_entry_t fwup_pop_scp_stash(const char* name);

}  // extern "C"
